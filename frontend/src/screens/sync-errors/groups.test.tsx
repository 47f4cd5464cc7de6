import { act, cleanup, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { SyncErrorEntry } from '../../bridge/commands';
import { useAuth } from '../../state/auth';
import { useSyncState } from '../../state/syncState';
import { installFakeBridge, type Handler } from '../../testing/fakeBridge';
import { renderApp } from '../../testing/renderApp';
import { toErrorRows } from './errorRows';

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

function bridgeWith(errors: () => Record<string, SyncErrorEntry[]>, handlers: Record<string, Handler> = {}) {
  return installFakeBridge({
    auth_check: () => ({ signedIn: true }),
    get_boxes_page: () => ({ data: [{ external_id: 'x1', name: 'Projects', organization: null }], pagination: { per_page: 20 } }),
    sync_errors: errors,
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

describe('rows of a box', () => {
  it('group entries of one kind and extension where the first of them stood; single ones stay as they are', () => {
    const massDeletion = { ...renamed, id: 'm', entry: 'mass-deletion', values: { count: 3 } };
    const rows = toErrorRows([
      notAllowed(1),
      renamed,
      notAllowed(2, 'TS'),
      notAllowed(3, 'md'),
      notAllowed(4, 'ts', [1]),
      massDeletion,
      { ...massDeletion, id: 'm2' },
    ]);
    expect(rows.map((row) => [row.kind, row.kind === 'group' ? row.entries.map((e) => e.id) : row.entry.id])).toEqual([
      ['group', ['1_not_allowed', '2_not_allowed', '4_not_allowed']],
      ['single', '105_forbidden'],
      ['single', '3_not_allowed'],
      ['single', 'm'],
      ['single', 'm2'],
    ]);
    // Only the choices every entry of the group offers.
    const [group] = rows;
    expect(group?.kind === 'group' && group.choices.map((c) => c.id)).toEqual([1]);
  });
});

describe('the errors screen at scale', () => {
  it.each([
    [['en'], '10,000 .ts files', 'Type not allowed', 'Delete the added file', '10,000 items have this error.'],
    [['fr'], '10\u202f000 fichiers .ts', 'Type non autorisé', 'Supprimer le fichier ajouté', '10\u202f000 éléments ont cette erreur.'],
  ])('draws 10,000 refused files as one row %j and applies a choice to all of them', async (preferred, name, title, choice, summary) => {
    const user = userEvent.setup();
    let entries = Array.from({ length: 10_000 }, (_, i) => notAllowed(i));
    const bridge = bridgeWith(() => ({ x1: entries }), {
      sync_pick_choices: () => {
        entries = [];
        return { picked: 10_000, skipped: 0 };
      },
    });
    await renderApp('/sync-errors', preferred);
    const toggle = await screen.findByRole('button', { name }, { timeout: 30_000 });
    expect(document.querySelectorAll('.error-row')).toHaveLength(1);
    expect(screen.getByText(title)).toBeTruthy();
    await user.click(toggle);
    const detail = document.querySelector('.error-details') as HTMLElement;
    expect(detail.querySelector('.error-highlighted')?.textContent?.replace(/\u202f/g, ' ')).toContain(summary.replace(/\u202f/g, ' '));
    // The first hundred paths and the rest counted.
    expect(detail.querySelectorAll('.error-paths li')).toHaveLength(101);
    await user.click(within(detail).getByRole('button', { name: choice }));
    const [call] = bridge.called('sync_pick_choices');
    expect(call?.externalId).toBe('x1');
    expect(call?.choiceId).toBe(1);
    expect((call?.entryIds as string[]).length).toBe(10_000);
    expect(bridge.called('sync_pick_choice')).toEqual([]);
    await screen.findByText(preferred[0] === 'en' ? 'No errors to show' : 'Aucune erreur à afficher', {}, { timeout: 30_000 });
    // A bound for a loaded machine (10,000 entries through jsdom), not a measurement.
  }, 60_000);

  it('says how many entries a group choice skipped and keeps the row open', async () => {
    const user = userEvent.setup();
    bridgeWith(() => ({ x1: [notAllowed(1), notAllowed(2), notAllowed(3)] }), {
      sync_pick_choices: () => ({ picked: 2, skipped: 1 }),
    });
    await renderApp('/sync-errors');
    await user.click(await screen.findByRole('button', { name: '3 .ts files' }));
    await user.click(screen.getByRole('button', { name: 'Do nothing, the file remains in error' }));
    expect(await screen.findByText('Applied to 2 items; 1 had changed meanwhile and stay listed.')).toBeTruthy();
    expect(document.querySelector('.error-details')).not.toBeNull();
  });

  it('draws only the rows in view of thousands of different entries', async () => {
    // Every entry of its own extension: no two group.
    const entries = Array.from({ length: 3000 }, (_, i) => notAllowed(i, `x${i}`));
    bridgeWith(() => ({ x1: entries }));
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
    bridgeWith(() => ({ x1: [renamed] }));
    await renderApp('/sync-errors');
    await screen.findByRole('button', { name: 'LICENSE' });
    expect(document.querySelector('.file-kind')?.getAttribute('data-kind')).toBe('file');
  });
});
