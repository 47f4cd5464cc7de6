import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAuth } from '../../state/auth';
import { defaultPreferences, usePreferences } from '../../state/preferences';
import { useStorageActions } from '../../state/storageActions';
import { useSyncState } from '../../state/syncState';
import { bridgeWith, box, state } from '../../testing/boxes';
import type { Handler } from '../../testing/fakeBridge';
import { renderApp } from '../../testing/renderApp';

const keepAll = 'Keep all files on this device';
const onDemand = 'Files on demand';
const freeUp = 'Free up space';
const differentDisks = 'The box folder and the cache folder are on different disks.';

// The screen with one box "Alpha" (x1) in the given engine state, its row menu open.
async function openMenu(boxState: Record<string, unknown> | null, handlers: Record<string, Handler> = {}, preferred = ['en']) {
  const user = userEvent.setup();
  const bridge = bridgeWith([box('x1', 'Alpha')], {
    sync_state: () => ({ boxes: boxState ? { x1: boxState } : {}, errorCount: 0 }),
    ...handlers,
  });
  await renderApp('/', preferred);
  const row = (await screen.findByText('Alpha')).closest('tr')!;
  // The menu reads the state the first snapshot brought.
  await waitFor(() => expect(useSyncState.getState().boxes.x1?.status).toBe(boxState?.status));
  await user.click(within(row).getByRole('button', { name: /^Actions (for|pour) Alpha$/ }));
  await screen.findByRole('menu');
  return { user, bridge, row };
}

const radios = () =>
  screen.queryAllByRole('menuitemradio').map((item) => [item.textContent, item.getAttribute('aria-checked')]);
// A pending command the test answers when it wants.
function pending<T>() {
  let answer: (value: T) => void = () => undefined;
  let refuse: (message: string) => void = () => undefined;
  const promise = new Promise<T>((resolve, reject) => {
    answer = resolve;
    refuse = reject;
  });
  return { handler: () => promise, answer, refuse };
}

beforeEach(() => {
  useAuth.setState({ signedIn: null });
  useSyncState.setState({ boxes: {}, errorCount: 0 });
  usePreferences.setState({ ...defaultPreferences, loaded: false });
  useStorageActions.setState({ running: {} });
});
afterEach(() => {
  cleanup();
  delete window.__TESSARY__;
});

describe('how a box keeps its files, in its row menu', () => {
  it.each([
    ['a box without a state', null, [], false],
    ['a box not taking part', state(0, { storage: 'onDemand' }), [], false],
    // Older engines send no storage: the box keeps every file.
    ['a synced box of an older engine', state(2), [[keepAll, 'true'], [onDemand, 'false']], false],
    ['a full box in error', state(3, { storage: 'full' }), [[keepAll, 'true'], [onDemand, 'false']], false],
    ['an on-demand box', state(2, { storage: 'onDemand' }), [[keepAll, 'false'], [onDemand, 'true']], true],
  ])('%s', async (_, boxState, expected, offersFreeUp) => {
    await openMenu(boxState);
    expect(radios()).toEqual(expected);
    expect(screen.queryByRole('menuitem', { name: freeUp }) !== null).toBe(offersFreeUp);
    // The platform link is always there.
    expect(screen.getByRole('menuitem', { name: 'Access to the box on Tessary' })).toBeTruthy();
  });

  it('switches by keyboard; the row shows the switch and its progress, the choices wait until it ends', async () => {
    const command = pending<null>();
    const { user, bridge, row } = await openMenu(state(2, { storage: 'onDemand' }), { sync_set_box_storage: command.handler });
    // From the menu: the folder, the platform page, then the two choices.
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}');
    expect(document.activeElement?.textContent).toBe(keepAll);
    await user.keyboard('{Enter}');
    expect(bridge.called('sync_set_box_storage')).toEqual([{ externalId: 'x1', storage: 'full' }]);
    await waitFor(() => expect(screen.queryByRole('menu')).toBeNull());
    expect(within(row).getByText('Downloading every file…')).toBeTruthy();

    // The engine's progress of the switch, outside a pass.
    const progress = { filesDone: 2, filesTotal: 8, bytesDone: 2_000_000, bytesTotal: 9_000_000 };
    act(() => bridge.emit('sync://state', { boxes: { x1: state(2, { storage: 'onDemand', progress }) }, errorCount: 0 }));
    expect(row.querySelector('.sync-progress')?.textContent).toBe('2 of 8 files, 2\u00a0MB of 9\u00a0MB');

    // Opened again meanwhile: the target shows chosen, nothing can be picked.
    await user.click(within(row).getByRole('button', { name: 'Actions for Alpha' }));
    await screen.findByRole('menu');
    expect(radios()).toEqual([[keepAll, 'true'], [onDemand, 'false']]);
    for (const name of [keepAll, onDemand, freeUp]) {
      expect(screen.getByRole(name === freeUp ? 'menuitem' : 'menuitemradio', { name }).getAttribute('aria-disabled')).toBe('true');
    }
    await user.click(screen.getByRole('menuitemradio', { name: onDemand }));
    expect(bridge.called('sync_set_box_storage')).toHaveLength(1);

    // The fetching ends, then the engine tells the new storage alone.
    act(() => bridge.emit('sync://state', { boxes: { x1: state(2, { storage: 'onDemand' }) }, errorCount: 0 }));
    act(() => bridge.emit('sync://state', { boxes: { x1: state(2, { storage: 'full' }) }, errorCount: 0 }));
    await act(async () => command.answer(null));
    expect(row.querySelector('.sync-progress')).toBeNull();
    expect(radios()).toEqual([[keepAll, 'true'], [onDemand, 'false']]);
    expect(screen.getByRole('menuitemradio', { name: onDemand }).getAttribute('aria-disabled')).toBeNull();
    expect(screen.queryByRole('menuitem', { name: freeUp })).toBeNull();
    // Nothing to tell once it went well.
    expect(document.querySelector('.short-notice')).toBeNull();
  });

  it('calls nothing for the choice already made', async () => {
    const { user, bridge } = await openMenu(state(2), { sync_set_box_storage: () => null });
    await user.click(screen.getByRole('menuitemradio', { name: keepAll }));
    expect(bridge.called('sync_set_box_storage')).toEqual([]);
  });

  it.each([
    [['en'], 'Space freed on this device: 1.5\u00a0MB.'],
    [['fr'], 'Espace libéré sur cet appareil : 1,5\u00a0Mo.'],
  ])('frees up space in %j and says how much', async (preferred, said) => {
    const command = pending<{ freedBytes: number }>();
    const { user, bridge, row } = await openMenu(state(2, { storage: 'onDemand' }), { sync_free_up_space: command.handler }, preferred);
    const french = preferred[0] === 'fr';
    expect(radios().map(([text]) => text)).toEqual(
      french ? ['Conserver tous les fichiers sur cet appareil', 'Fichiers à la demande'] : [keepAll, onDemand],
    );
    await user.click(screen.getByRole('menuitem', { name: french ? "Libérer de l'espace" : freeUp }));
    expect(bridge.called('sync_free_up_space')).toEqual([{ externalId: 'x1' }]);
    expect(within(row).getByText(french ? "Libération de l'espace…" : 'Freeing up space…')).toBeTruthy();
    await act(async () => command.answer({ freedBytes: 1_500_000 }));
    // The size keeps its no-break space (the query helpers would fold it).
    await waitFor(() => expect(document.querySelector('.short-notice-info')?.textContent).toBe(said));
    expect(row.querySelector('.sync-progress')).toBeNull();
  });

  it.each([
    ['the switch to files on demand', 'sync_set_box_storage', 'full', onDemand, 'Files on demand could not be turned on: ' + differentDisks],
    [
      'the switch back to every file',
      'sync_set_box_storage',
      'onDemand',
      keepAll,
      'The box could not switch to keeping all files on this device: No space left.',
    ],
    ['freeing up space', 'sync_free_up_space', 'onDemand', freeUp, 'Space could not be freed: No space left.'],
  ])('tells why %s was refused', async (_, command, storage, item, said) => {
    const boxState = state(2, { storage });
    const refusal = item === onDemand ? differentDisks : 'No space left.';
    const { user, bridge, row } = await openMenu(boxState, {
      [command]: () => {
        throw refusal;
      },
    });
    await user.click(screen.getByRole(item === freeUp ? 'menuitem' : 'menuitemradio', { name: item }));
    const notice = await screen.findByText(said);
    expect(notice.closest('.short-notice')?.classList.contains('short-notice-warn')).toBe(true);
    expect(bridge.called('plugin:log|log').map((c) => c.message)).toEqual(
      expect.arrayContaining([expect.stringContaining(refusal)]),
    );
    // Everything as before, and the choices offered again.
    await user.click(within(row).getByRole('button', { name: 'Actions for Alpha' }));
    await screen.findByRole('menu');
    expect(radios()).toEqual([
      [keepAll, String(storage === 'full')],
      [onDemand, String(storage === 'onDemand')],
    ]);
    expect(screen.getAllByRole('menuitemradio').map((radio) => radio.getAttribute('aria-disabled'))).toEqual([null, null]);
  });
});
