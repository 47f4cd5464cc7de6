import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAuth } from '../../state/auth';
import { defaultPreferences, usePreferences } from '../../state/preferences';
import { useSyncState } from '../../state/syncState';
import { bridgeWith, box, org, state } from '../../testing/boxes';
import { installFakeBridge } from '../../testing/fakeBridge';
import { renderApp } from '../../testing/renderApp';

const tableNames = () => screen.getAllByRole('table').map((table) => within(table).getAllByRole('columnheader')[0]!.textContent);
const rowNames = (table: HTMLElement) => [...table.querySelectorAll('.box-name')].map((cell) => cell.textContent);

beforeEach(() => {
  useAuth.setState({ signedIn: null });
  useSyncState.setState({ boxes: {}, errorCount: 0 });
  usePreferences.setState({ ...defaultPreferences, loaded: false });
});
afterEach(() => {
  cleanup();
  delete window.__TESSARY__;
});

describe('the boxes list', () => {
  it('asks for the next page while pages are full, then reconciles once and subscribes once', async () => {
    const pages: Record<number, unknown[]> = {
      1: [box('a1', 'One', org(1, 'Zeta 10')), box('a2', 'Two', org(2, 'Zeta 9'))],
      2: [box('a3', 'Three'), box('a4', 'Four', org(3, 'atelier'))],
      3: [box('a5', 'Five', org(1, 'Zeta 10'))],
    };
    const bridge = installFakeBridge({
      auth_check: () => ({ signedIn: true }),
      get_boxes_page: ({ page }) => ({ data: pages[page as number], pagination: { per_page: 2 } }),
    });
    await renderApp('/');
    await waitFor(() => expect(screen.getAllByRole('table')).toHaveLength(4));
    expect(bridge.called('get_boxes_page')).toEqual([{ page: 1 }, { page: 2 }, { page: 3 }]);
    // The isolated group first, then names in the interface's collation, numbers by value.
    expect(tableNames()).toEqual(['Isolated spheres', 'atelier', 'Zeta 9', 'Zeta 10']);
    expect(rowNames(screen.getAllByRole('table')[3]!)).toEqual(['One', 'Five']);
    await waitFor(() => expect(bridge.called('sync_update_boxes_state')).toHaveLength(1));
    expect(bridge.called('sync_update_boxes_state')[0]!.spheres).toEqual(
      ['a1', 'a2', 'a3', 'a4', 'a5'].map((id, i) => ({ external_id: id, name: ['One', 'Two', 'Three', 'Four', 'Five'][i] })),
    );
    expect(bridge.called('sync_subscribe_synced_boxes')).toHaveLength(1);
    expect(bridge.called('remove_install_notice')).toHaveLength(1);
  });

  it('shows ten placeholder rows while the first page loads', async () => {
    let answer: (value: unknown) => void = () => undefined;
    bridgeWith([], { get_boxes_page: () => new Promise((resolve) => (answer = resolve)) });
    await renderApp('/');
    const loading = await screen.findByRole('status', { name: 'Loading boxes…' });
    expect(loading.querySelectorAll('.placeholder-row')).toHaveLength(10);
    await act(async () => answer({ data: [box('a1', 'One')], pagination: { per_page: 20 } }));
    await screen.findByText('One');
    expect(screen.queryByRole('status', { name: 'Loading boxes…' })).toBeNull();
  });

  it('shows the view without boxes, whose offer link opens the pricing page', async () => {
    const user = userEvent.setup();
    const bridge = bridgeWith([]);
    await renderApp('/');
    await screen.findByRole('heading', { name: 'None of your spheres have a file box.' });
    expect(screen.queryByRole('table')).toBeNull();
    await user.click(screen.getByRole('button', { name: 'the Tessary Pro offer' }));
    expect(bridge.called('open_platform_page')).toEqual([{ path: '/pricing' }]);
  });

  it('hands a list failure to the error boundary', async () => {
    bridgeWith([], {
      get_boxes_page: () => {
        throw 'bad-otp';
      },
    });
    await renderApp('/');
    expect(await screen.findByRole('heading', { name: 'Something went wrong.' })).toBeTruthy();
    expect(screen.getByText('Invalid code')).toBeTruthy();
    // The header stays.
    expect(screen.getByRole('link', { name: 'My file boxes' })).toBeTruthy();
  });
});

describe('sorting', () => {
  const boxes = [box('b1', 'b10', org(1, 'Acme')), box('b2', 'B2', org(1, 'Acme')), box('b3', 'a', org(1, 'Acme'))];
  const statuses = { boxes: { b1: state(2), b2: state(0), b3: state(3) }, errorCount: 0 };

  it.each([
    ['name', ['a', 'B2', 'b10'], ['b10', 'B2', 'a'], [[{ id: 'name', desc: false }], [{ id: 'name', desc: true }], [{ id: 'name', desc: false }]]],
    ['status', ['a', 'b10', 'B2'], ['B2', 'b10', 'a'], [[{ id: 'status', desc: true }], [{ id: 'status', desc: false }], []]],
  ])('cycles %s through its two directions and back, storing each click', async (column, first, second, stored) => {
    const user = userEvent.setup();
    const bridge = bridgeWith(boxes, { sync_state: () => statuses });
    await renderApp('/');
    const table = await screen.findByRole('table');
    await waitFor(() => expect(table.querySelector('[data-status="ERROR"]')).toBeTruthy());
    const header = within(table).getByRole('button', { name: column === 'name' ? 'Acme' : 'Synchronize locally' });
    expect(rowNames(table)).toEqual(['b10', 'B2', 'a']);
    await user.click(header);
    expect(rowNames(table)).toEqual(first);
    await user.click(header);
    expect(rowNames(table)).toEqual(second);
    await user.click(header);
    // No sort: the platform's order.
    expect(rowNames(table)).toEqual(['b10', 'B2', 'a']);
    expect(bridge.called('store_set').filter((c) => c.key === 'sorting').map((c) => c.value)).toEqual(stored);
  });

  it('starts every table with the stored sort', async () => {
    bridgeWith([...boxes, box('c1', 'z', org(2, 'Beta')), box('c2', 'y', org(2, 'Beta'))], {
      store_entries: () => ({ sorting: [{ id: 'name', desc: true }] }),
    });
    await renderApp('/');
    await waitFor(() => expect(screen.getAllByRole('table')).toHaveLength(2));
    const [acme, beta] = screen.getAllByRole('table');
    expect(rowNames(acme!)).toEqual(['b10', 'B2', 'a']);
    expect(rowNames(beta!)).toEqual(['z', 'y']);
    expect(within(acme!).getByRole('columnheader', { name: 'Acme' }).getAttribute('aria-sort')).toBe('descending');
  });
});

describe('a box row', () => {
  it('switches an unsynchronised box on at once', async () => {
    const user = userEvent.setup();
    const bridge = bridgeWith([box('x1', 'Alpha')]);
    await renderApp('/');
    await user.click(await screen.findByRole('switch', { name: 'Synchronize locally: Alpha' }));
    expect(bridge.called('sync_start_box')).toEqual([{ externalId: 'x1' }]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(bridge.called('plugin:log|log').map((c) => c.message)).toEqual(
      expect.arrayContaining([expect.stringMatching(/^x1-[0-9a-z]+ \(SyncCell\) :: SyncCell : FORCE SYNC : \{"externalId":"x1"\}$/)]),
    );
  });

  it('asks before switching a box off; cancel changes nothing, validate stops it with the tick', async () => {
    const user = userEvent.setup();
    const bridge = bridgeWith([box('x1', 'Alpha')], { sync_state: () => ({ boxes: { x1: state(2) }, errorCount: 0 }), sync_desync_box: () => null });
    await renderApp('/');
    const toggle = await screen.findByRole('switch', { name: 'Synchronize locally: Alpha' });
    await waitFor(() => expect(toggle.getAttribute('aria-checked')).toBe('true'));
    await user.click(toggle);
    let dialog = await screen.findByRole('dialog', { name: 'Disable local synchronization of the box' });
    expect(within(dialog).getByText("Do you want to desynchronized the Alpha sphere's box ?")).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(bridge.called('sync_desync_box')).toEqual([]);

    await user.click(screen.getByRole('switch', { name: 'Synchronize locally: Alpha' }));
    dialog = await screen.findByRole('dialog', { name: 'Disable local synchronization of the box' });
    await user.click(within(dialog).getByRole('checkbox', { name: 'Delete files locally.' }));
    await user.click(within(dialog).getByRole('button', { name: 'Validate' }));
    await waitFor(() => expect(bridge.called('sync_desync_box')).toEqual([{ externalId: 'x1', deleteFiles: true }]));
    expect(bridge.called('plugin:log|log').map((c) => c.message)).toEqual(
      expect.arrayContaining([expect.stringMatching(/^x1-[0-9a-z]+ \(ConfirmDesynced\) :: ConfirmDesynced : UNSYNC : \{"externalId":"x1"\}$/)]),
    );
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(window.location.pathname).toBe('/');
    expect(bridge.called('sync_start_box')).toEqual([]);
  });

  it('opens the sanitised box folder and the platform page from its menu', async () => {
    const user = userEvent.setup();
    const bridge = bridgeWith([box('x1', 'A/B')], { sync_state: () => ({ boxes: { x1: state(2) }, errorCount: 0 }), open_box_folder: () => null });
    await renderApp('/');
    await user.click(await screen.findByRole('button', { name: 'Actions for A/B' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Access to the box on your device' }));
    expect(bridge.called('open_box_folder')).toEqual([{ subPath: 'A-B (x1)' }]);
    await user.click(screen.getByRole('button', { name: 'Actions for A/B' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Access to the box on Tessary' }));
    expect(bridge.called('open_platform_page')).toEqual([{ path: '/sphere/x1/box' }]);
  });

  it('offers no folder link for a box that is not synchronised', async () => {
    const user = userEvent.setup();
    bridgeWith([box('x1', 'Alpha')]);
    await renderApp('/');
    await user.click(await screen.findByRole('button', { name: 'Actions for Alpha' }));
    await screen.findByRole('menuitem', { name: 'Access to the box on Tessary' });
    expect(screen.queryByRole('menuitem', { name: 'Access to the box on your device' })).toBeNull();
  });

  it.each([
    [['en'], '3 of 10 files, 1.5\u00a0MB of 5\u00a0MB', 'Synchronized on', 'at'],
    [['fr'], '3 sur 10 fichiers, 1,5\u00a0Mo sur 5\u00a0Mo', 'Synchronisé le', 'à'],
  ])('shows a running pass progress in %j, then the time it ended', async (preferred, progressText, timeText, at) => {
    const bridge = bridgeWith([box('x1', 'Alpha')]);
    await renderApp('/', preferred);
    await screen.findByText('Alpha');
    // The first snapshot is in; events follow it.
    await waitFor(() => expect(bridge.called('sync_state')).toHaveLength(1));
    await act(async () => undefined);
    const progress = { filesDone: 3, filesTotal: 10, bytesDone: 1_500_000, bytesTotal: 5_000_000 };
    act(() => bridge.emit('sync://state', { boxes: { x1: state(1, { progress }) }, errorCount: 0 }));
    expect(document.querySelector('.sync-progress')?.textContent?.replace(/\u202f/g, '\u00a0')).toBe(progressText);
    expect(document.querySelector('[data-status]')?.getAttribute('data-status')).toBe('IN_PROGRESS');
    act(() => bridge.emit('sync://state', { boxes: { x1: state(2, { updatedAt: Date.UTC(2024, 2, 5, 14, 7, 9) }) }, errorCount: 0 }));
    expect(document.querySelector('.sync-progress')).toBeNull();
    expect(document.querySelector('[data-status]')?.getAttribute('data-status')).toBe('SYNCED');
    expect(document.querySelector('.sync-time')?.textContent).toMatch(new RegExp(`^${timeText} 05-03-2024 ${at} \\d\\d:07:09$`));
  });
});

describe('the folder notice', () => {
  it('closes for good through ".ui"', async () => {
    const user = userEvent.setup();
    const bridge = bridgeWith([box('x1', 'Alpha')]);
    const first = await renderApp('/');
    const notice = await screen.findByText(/will be placed in the folder/);
    await user.click(within(notice.closest('.notice') as HTMLElement).getByRole('button', { name: 'documents' }));
    expect(bridge.called('open_box_folder')).toEqual([{}]);
    await user.click(screen.getByRole('button', { name: 'Close' }));
    expect(screen.queryByText(/will be placed in the folder/)).toBeNull();
    expect(bridge.called('store_set')).toEqual([{ store: '.ui', key: 'onboarding', value: { closedInset: true } }]);
    first.unmount();

    // The next start reads it back.
    usePreferences.setState({ ...defaultPreferences, loaded: false });
    bridgeWith([box('x1', 'Alpha')], { store_entries: () => ({ onboarding: { closedInset: true } }) });
    await renderApp('/');
    await screen.findByText('Alpha');
    expect(screen.queryByText(/will be placed in the folder/)).toBeNull();
    expect(screen.getByText('🎉 New: Discover Tessary Drive!')).toBeTruthy();
  });
});
