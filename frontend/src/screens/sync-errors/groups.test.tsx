import { act, cleanup, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { SyncErrorBox, SyncErrorEntry } from '../../bridge/commands';
import { useAuth } from '../../state/auth';
import { useSyncState } from '../../state/syncState';
import { installFakeBridge, type Handler } from '../../testing/fakeBridge';
import { renderApp } from '../../testing/renderApp';
import { errorBox, groupRow, singleRows } from '../../testing/syncErrorRows';

const notAllowed = (i: number, ext = 'ts', choices = [1, 2]): SyncErrorEntry => ({
  id: `${i}_not_allowed`,
  entry: 'adding-forbidden-not-allowed',
  path: `/src/file${i}.${ext}`,
  name: `file${i}`,
  ext,
  resourceType: 'file',
  values: {},
  choices: choices.map((id) => ({ id, labelKey: `sync-errors.operation.adding-forbidden-not-allowed.choice.${id}` })),
});

const renamed: SyncErrorEntry = {
  id: '105_forbidden',
  entry: 'renaming-forbidden-ownership',
  path: '/LICENSE',
  name: 'LICENSE',
  ext: '',
  resourceType: 'file',
  values: {},
  choices: [1, 2].map((id) => ({ id, labelKey: `sync-errors.operation.renaming-forbidden-ownership.choice.${id}` })),
};

function bridgeWith(errors: () => Record<string, SyncErrorBox>, handlers: Record<string, Handler> = {}) {
  return installFakeBridge({
    auth_check: () => ({ signedIn: true }),
    get_boxes_page: () => ({ data: [{ external_id: 'x1', name: 'Projects', organization: null }], pagination: { per_page: 20 } }),
    sync_error_rows: errors,
    ...handlers,
  });
}

beforeEach(() => {
  useAuth.setState({ signedIn: null });
  useSyncState.setState({ boxes: {}, errorCount: 0 });
});
afterEach(() => {
  cleanup();
  delete window.__TESSARY__;
});

describe('the errors screen at scale', () => {
  it.each([
    [['en'], '10,000 .ts files', 'Type not allowed', 'Delete the added file', '10,000 items have this error.', '… and 9,900 more'],
    [['fr'], '10\u202f000 fichiers .ts', 'Type non autorisé', 'Supprimer le fichier ajouté', '10\u202f000 éléments ont cette erreur.', '… et 9\u202f900 autres'],
  ])('draws 10,000 refused files as one row %j and applies a choice to all of them', async (preferred, name, title, choice, summary, more) => {
    const user = userEvent.setup();
    const narrow = (text: string | null | undefined) => text?.replace(/\u202f/g, ' ');
    let answer: Record<string, SyncErrorBox> = { x1: errorBox([groupRow(Array.from({ length: 10_000 }, (_, i) => notAllowed(i)))], 10_000) };
    const bridge = bridgeWith(() => answer, {
      sync_pick_choices: () => {
        answer = {};
        return { picked: 10_000, skipped: 0 };
      },
    });
    await renderApp('/sync-errors', preferred);
    const toggle = await screen.findByRole('button', { name }, { timeout: 30_000 });
    expect(document.querySelectorAll('.error-row')).toHaveLength(1);
    expect(screen.getByText(title)).toBeTruthy();
    await user.click(toggle);
    const detail = document.querySelector('.error-details') as HTMLElement;
    expect(narrow(detail.querySelector('.error-highlighted')?.textContent)).toContain(narrow(summary));
    // The hundred paths the engine listed, and the rest counted.
    const listed = [...detail.querySelectorAll('.error-paths li')].map((li) => li.textContent);
    expect(listed).toHaveLength(101);
    expect(listed.slice(0, 2)).toEqual(['/src/file0.ts', '/src/file1.ts']);
    expect(narrow(listed[100])).toBe(narrow(more));
    await user.click(within(detail).getByRole('button', { name: choice }));
    const [call] = bridge.called('sync_pick_choices');
    expect(call?.externalId).toBe('x1');
    expect(call?.choiceId).toBe(1);
    expect((call?.entryIds as string[]).length).toBe(10_000);
    expect((call?.entryIds as string[]).at(-1)).toBe('9999_not_allowed');
    expect(bridge.called('sync_pick_choice')).toEqual([]);
    await screen.findByText(preferred[0] === 'en' ? 'No errors to show' : 'Aucune erreur à afficher', {}, { timeout: 30_000 });
    // A bound for a loaded machine (10,000 ids through jsdom), not a measurement.
  }, 60_000);

  it('says how many entries a group choice skipped and keeps the row open', async () => {
    const user = userEvent.setup();
    bridgeWith(() => ({ x1: errorBox([groupRow([notAllowed(1), notAllowed(2), notAllowed(3)])], 3) }), {
      sync_pick_choices: () => ({ picked: 2, skipped: 1 }),
    });
    await renderApp('/sync-errors');
    await user.click(await screen.findByRole('button', { name: '3 .ts files' }));
    await user.click(screen.getByRole('button', { name: 'Do nothing, the file remains in error' }));
    expect(await screen.findByText('Applied to 2 items; 1 had changed meanwhile and stay listed.')).toBeTruthy();
    expect(document.querySelector('.error-details')).not.toBeNull();
  });

  it('says so when the entries of a group share no choice, and offers none', async () => {
    const user = userEvent.setup();
    bridgeWith(() => ({ x1: errorBox([groupRow([notAllowed(1, 'md', [1]), notAllowed(2, 'md', [2])], { choices: [] })], 2) }));
    await renderApp('/sync-errors');
    await user.click(await screen.findByRole('button', { name: '2 .md files' }));
    expect(screen.getByText('These items offer no common choice: open the box folder to settle them.')).toBeTruthy();
    expect(document.querySelectorAll('.error-details .choice')).toHaveLength(0);
  });

  it('draws only the rows in view of thousands of different entries', async () => {
    const entries = Array.from({ length: 3000 }, (_, i) => notAllowed(i, `x${i}`));
    bridgeWith(() => ({ x1: errorBox(singleRows(entries)) }));
    await renderApp('/sync-errors');
    await screen.findByRole('button', { name: 'file0' });
    const drawn = document.querySelectorAll('.error-row').length;
    expect(drawn).toBeGreaterThan(5);
    expect(drawn).toBeLessThan(100);
    // The page keeps the height of all of them.
    const spacer = document.querySelector('.errors-spacer') as HTMLElement;
    expect(parseFloat(spacer.style.height)).toBeGreaterThan(2900 * 40);
    await act(async () => undefined);
  });

  it('draws a file without extension with the file icon', async () => {
    bridgeWith(() => ({ x1: errorBox(singleRows([renamed])) }));
    await renderApp('/sync-errors');
    await screen.findByRole('button', { name: 'LICENSE' });
    expect(document.querySelector('.file-kind')?.getAttribute('data-kind')).toBe('file');
  });
});
