import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { SyncErrorBox, SyncErrorEntry } from '../../bridge/commands';
import { useAuth } from '../../state/auth';
import { defaultPreferences, usePreferences } from '../../state/preferences';
import { useSyncState } from '../../state/syncState';
import { installFakeBridge, type Handler } from '../../testing/fakeBridge';
import { renderApp } from '../../testing/renderApp';
import { errorBox, singleRows } from '../../testing/syncErrorRows';

const box = (external_id: string, name: string) => ({ external_id, name, color_theme: { hexa_links: '#f2840b' }, organization: null });

const choices = (entry: string, ids: number[]) =>
  ids.map((id) => ({ id, labelKey: `sync-errors.operation.${entry}.choice.${id}` }));

const entries: Record<string, SyncErrorEntry> = {
  exception: {
    id: 'unknown_exception',
    entry: 'exception-unknown',
    path: '',
    name: '',
    ext: '',
    resourceType: 'file',
    values: { message: '{}' },
    choices: [],
  },
  forbidden: {
    id: '105_forbidden',
    entry: 'renaming-forbidden-ownership',
    path: '/Specs/notes.txt',
    name: 'notes',
    ext: 'txt',
    resourceType: 'file',
    values: {},
    choices: choices('renaming-forbidden-ownership', [1, 2]),
  },
  conflicted: {
    id: '7_conflicted',
    entry: 'conflict-on-update',
    path: '/budget.xlsx',
    name: 'budget',
    ext: 'xlsx',
    resourceType: 'file',
    values: {},
    // The engine's choice 4 is labelled by ".choice.3".
    choices: [
      { id: 1, labelKey: 'sync-errors.operation.conflict-on-update.choice.1' },
      { id: 2, labelKey: 'sync-errors.operation.conflict-on-update.choice.2' },
      { id: 4, labelKey: 'sync-errors.operation.conflict-on-update.choice.3' },
    ],
  },
  massDeletion: {
    id: 'x1_mass_deletion',
    entry: 'mass-deletion',
    path: '',
    name: '',
    ext: '',
    resourceType: 'file',
    values: { count: 2, paths: ['/a.txt', '/Docs'] },
    choices: choices('mass-deletion', [1, 2]),
  },
};

function bridgeWith(errors: () => Record<string, SyncErrorBox>, handlers: Record<string, Handler> = {}) {
  return installFakeBridge({
    auth_check: () => ({ signedIn: true }),
    get_boxes_page: () => ({ data: [box('x1', 'Projects'), box('x2', 'Team')], pagination: { per_page: 20 } }),
    sync_error_rows: errors,
    open_box_folder: () => null,
    ...handlers,
  });
}

const mainRows = (table: HTMLElement) => [...table.querySelectorAll('.error-row')].map((row) => row.textContent);

beforeEach(() => {
  useAuth.setState({ signedIn: null });
  useSyncState.setState({ boxes: {}, errorCount: 0 });
  usePreferences.setState({ ...defaultPreferences, loaded: false });
});
afterEach(() => {
  cleanup();
  delete window.__TESSARY__;
});

describe('the sync errors screen', () => {
  it('draws one table per listed box in the engine order, rows as given, with the count of the box', async () => {
    bridgeWith(() => ({
      x2: errorBox(singleRows([entries.forbidden!])),
      gone: errorBox(singleRows([entries.conflicted!])),
      x1: errorBox(singleRows([entries.massDeletion!, entries.exception!, entries.forbidden!, entries.conflicted!]), 5),
    }));
    await renderApp('/sync-errors');
    await waitFor(() => expect(screen.getAllByRole('table')).toHaveLength(2));
    const [team, projects] = screen.getAllByRole('table');
    // A box that left the list is not drawn.
    expect(within(team!).getByRole('columnheader', { name: 'Team' })).toBeTruthy();
    expect(within(team!).getByText('1 error')).toBeTruthy();
    // The header says the engine's count (the held mass deletion counts its two items), not the rows.
    expect(within(projects!).getByText('5 errors')).toBeTruthy();
    expect(mainRows(projects!)).toEqual([
      '2 items deleted locallyMass deletion held',
      'Processing has failed.Unknown error',
      'notesRenaming denied',
      'budgetConflict at updating',
    ]);
    // Entries without an extension are files, not folders.
    expect([...projects!.querySelectorAll('.file-kind')].map((icon) => icon.getAttribute('data-kind'))).toEqual([
      'file',
      'file',
      'text',
      'spreadsheet',
    ]);
  });

  it.each([
    [
      ['en'],
      'You have renamed file notes.txt without having the rights.',
      ['Restore file name', 'Do nothing, file remains in error'],
      'Box/Projects/Specs/notes.txt',
      'Open in the explorer',
    ],
    [
      ['fr'],
      'Vous avez renommé le fichier notes.txt sans en avoir les droits.',
      ['Restaurer le nom du fichier', 'Ne rien faire, le fichier reste en erreur'],
      'Box/Projects/Specs/notes.txt',
      "Ouvrir dans l'explorateur",
    ],
  ])('opens a row with its texts in %j', async (preferred, highlighted, labels, displayPath, explorer) => {
    const user = userEvent.setup();
    const bridge = bridgeWith(() => ({ x1: errorBox(singleRows([entries.forbidden!])) }));
    await renderApp('/sync-errors', preferred);
    const toggle = await screen.findByRole('button', { name: 'notes' });
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    // The keyboard opens it.
    toggle.focus();
    await user.keyboard('{Enter}');
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByText(highlighted)).toBeTruthy();
    expect(screen.getByText(displayPath)).toBeTruthy();
    const detail = document.querySelector('.error-details') as HTMLElement;
    expect(within(detail).getAllByRole('button').map((b) => b.textContent)).toEqual([explorer, ...labels]);
    await user.click(within(detail).getByRole('button', { name: explorer }));
    expect(bridge.called('open_box_folder')).toEqual([{ subPath: 'Projects (x1)' }]);
    await user.click(screen.getByText(preferred[0] === 'en' ? 'Renaming denied' : 'Renommage refusé'));
    expect(document.querySelector('.error-details')).toBeNull();
  });

  it.each([
    [['en'], 'exception', 'Unknown error', 'An unknown error has occurred: {}. Contact our support to resolve your issue.'],
    [['fr'], 'exception', 'Erreur inconnue', "Une erreur inconnue s'est produite : {}. Contactez notre support pour résoudre votre problème."],
    [['en'], 'massDeletion', 'Mass deletion held', 'These items were deleted from the box folder on this device. They stay on the platform until you confirm. What would you like to do?'],
    [['fr'], 'massDeletion', 'Suppression en masse suspendue', "Ces éléments ont été supprimés du dossier de la box sur cet appareil. Ils restent sur la plateforme tant que vous n'avez pas confirmé. Que souhaitez-vous faire ?"],
  ])('words %j the %s entry', async (preferred, kind, title, text) => {
    const user = userEvent.setup();
    const entry = entries[kind]!;
    bridgeWith(() => ({ x1: errorBox(singleRows([entry])) }));
    await renderApp('/sync-errors', preferred);
    await user.click(await screen.findByText(title));
    expect(document.querySelector('.error-text')?.textContent?.trim()).toBe(text);
    if (entry === entries.massDeletion) {
      expect([...document.querySelectorAll('.error-paths li')].map((li) => li.textContent)).toEqual(['/a.txt', '/Docs']);
      expect(document.querySelectorAll('.choice')).toHaveLength(2);
    }
  });

  it('shows "No errors to show" and asks again when a box status changes, not on progress', async () => {
    let answer: Record<string, SyncErrorBox> = {};
    const bridge = bridgeWith(() => answer);
    await renderApp('/sync-errors');
    await screen.findByText('No errors to show');
    const asked = () => bridge.called('sync_error_rows').length;
    await waitFor(() => expect(asked()).toBeGreaterThan(0));
    // The first snapshot is in; events follow it.
    await waitFor(() => expect(bridge.called('sync_state')).toHaveLength(1));
    await act(async () => undefined);
    const before = asked();
    const running = (progress: unknown) => ({ boxes: { x1: { name: 'Projects', status: 1, mode: 1, dirty: false, updatedAt: 5, progress } }, errorCount: 0 });
    act(() => bridge.emit('sync://state', running(null)));
    await waitFor(() => expect(asked()).toBe(before + 1));
    act(() => bridge.emit('sync://state', running({ filesDone: 1, filesTotal: 2, bytesDone: 1, bytesTotal: 2 })));
    act(() => bridge.emit('sync://state', running({ filesDone: 2, filesTotal: 2, bytesDone: 2, bytesTotal: 2 })));
    answer = { x1: errorBox(singleRows([entries.conflicted!])) };
    act(() => bridge.emit('sync://state', { boxes: { x1: { name: 'Projects', status: 3, mode: 0, dirty: false, updatedAt: 9, progress: null } }, errorCount: 1 }));
    await screen.findByText('Conflict at updating');
    expect(asked()).toBe(before + 2);
  });
});

describe('picking a choice', () => {
  it('runs once per opening, with a spinner until the engine answers, then closes its own row only', async () => {
    const user = userEvent.setup();
    let finish: (value: unknown) => void = () => undefined;
    let answer: Record<string, SyncErrorBox> = { x1: errorBox(singleRows([entries.forbidden!, entries.conflicted!])) };
    const bridge = bridgeWith(() => answer, { sync_pick_choice: () => new Promise((resolve) => (finish = resolve)) });
    await renderApp('/sync-errors');
    await user.click(await screen.findByText('Renaming denied'));
    await user.click(screen.getByText('Conflict at updating'));
    expect(document.querySelectorAll('.error-details')).toHaveLength(2);
    const [forbidden] = [...document.querySelectorAll('.error-details')] as HTMLElement[];
    await user.click(within(forbidden!).getByRole('button', { name: 'Restore file name' }));
    expect(within(forbidden!).getByRole('status', { name: 'Applying your choice…' })).toBeTruthy();
    // A second pick on the same entry, even another choice, does nothing.
    await user.click(within(forbidden!).getByRole('button', { name: 'Restore file name' }));
    await user.click(within(forbidden!).getByRole('button', { name: 'Do nothing, file remains in error' }));
    expect(bridge.called('sync_pick_choice')).toEqual([{ externalId: 'x1', entryId: '105_forbidden', choiceId: 1 }]);

    answer = { x1: errorBox(singleRows([entries.conflicted!])) };
    await act(async () => finish(null));
    await waitFor(() => expect(screen.queryByText('Renaming denied')).toBeNull());
    expect(screen.queryByRole('status', { name: 'Applying your choice…' })).toBeNull();
    // The other open row stays open, and the keyboard is on the row that took the place.
    expect(document.querySelectorAll('.error-details')).toHaveLength(1);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'budget' })));

    // The engine's choice id goes back as given (4, labelled ".choice.3"); "do nothing" folds
    // its own row and leaves the focus on it.
    await user.click(screen.getByRole('button', { name: 'I do not want to change, file remains in error' }));
    expect(bridge.called('sync_pick_choice').at(-1)).toEqual({ externalId: 'x1', entryId: '7_conflicted', choiceId: 4 });
    await act(async () => finish(null));
    await waitFor(() => expect(document.querySelectorAll('.error-details')).toHaveLength(0));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'budget' })));
  });

  it('ends the spinner on a refusal and shows its message', async () => {
    const user = userEvent.setup();
    bridgeWith(() => ({ x1: errorBox(singleRows([entries.forbidden!])) }), {
      sync_pick_choice: () => Promise.reject('No sync error 105_forbidden in box x1'),
    });
    await renderApp('/sync-errors');
    await user.click(await screen.findByText('Renaming denied'));
    await user.click(screen.getByRole('button', { name: 'Restore file name' }));
    expect(await screen.findByRole('alert')).toHaveProperty(
      'textContent',
      'Your choice could not be applied: No sync error 105_forbidden in box x1',
    );
    expect(screen.queryByRole('status', { name: 'Applying your choice…' })).toBeNull();
  });
});
