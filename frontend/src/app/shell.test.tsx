import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAuth } from '../state/auth';
import { useSyncState } from '../state/syncState';
import { installFakeBridge } from '../testing/fakeBridge';
import { renderApp } from '../testing/renderApp';

const signedIn = { auth_check: () => ({ signedIn: true }) };

beforeEach(() => {
  useAuth.setState({ signedIn: null });
  useSyncState.setState({ boxes: {}, errorCount: 0 });
});
afterEach(() => {
  cleanup();
  delete window.__TESSARY__;
});

describe('guard', () => {
  it('shows the waiting login screen while the check runs, then the layout', async () => {
    // Every check made is answered, also one made after the answer: the guard's effect may run
    // twice (development mode), and its second call can reach the bridge after the waiting
    // screen shows.
    const pending: ((value: unknown) => void)[] = [];
    let answer: unknown;
    installFakeBridge({ auth_check: () => answer ?? new Promise((resolve) => pending.push(resolve)) });
    await renderApp('/');
    expect(await screen.findByRole('status', { name: 'Loading…' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Log in' })).toBeNull();
    await act(async () => {
      answer = { signedIn: true };
      pending.splice(0).forEach((resolve) => resolve(answer));
    });
    expect(await screen.findByRole('link', { name: 'My file boxes' })).toBeTruthy();
    expect(window.location.pathname).toBe('/');
  });

  it.each([
    ['signed out', () => ({ signedIn: false })],
    ['failing check', () => Promise.reject('Failed to fetch')],
  ])('goes to /login when %s', async (_, check) => {
    installFakeBridge({ auth_check: check });
    await renderApp('/sync-errors');
    expect(await screen.findByRole('button', { name: 'Log in' })).toBeTruthy();
    expect(window.location.pathname).toBe('/login');
  });

  it('leaves the layout for /login when the session ends, stopping the sync control', async () => {
    const bridge = installFakeBridge(signedIn);
    await renderApp('/');
    await screen.findByRole('link', { name: 'My file boxes' });
    expect(bridge.called('sync_control_start')).toHaveLength(1);
    act(() => bridge.emit('auth://state', { signedIn: false }));
    await screen.findByRole('button', { name: 'Log in' });
    expect(window.location.pathname).toBe('/login');
    expect(bridge.called('sync_control_stop')).toHaveLength(1);
    expect(bridge.called('set_reset_shortcut')).toEqual([{ enabled: true }, { enabled: false }]);
  });
});

describe('header', () => {
  it('shows the error item only above zero, with the plural leaves', async () => {
    const bridge = installFakeBridge(signedIn);
    await renderApp('/');
    await screen.findByRole('link', { name: 'My file boxes' });
    expect(screen.queryByText(/synchronization error/)).toBeNull();
    act(() => bridge.emit('sync://state', { boxes: {}, errorCount: 1 }));
    expect(screen.getByRole('link', { name: '1 synchronization error' })).toBeTruthy();
    act(() => bridge.emit('sync://state', { boxes: {}, errorCount: 2 }));
    const link = screen.getByRole('link', { name: '2 synchronization errors' });
    expect(link.getAttribute('href')).toBe('/sync-errors');
    act(() => bridge.emit('sync://state', { boxes: {}, errorCount: 0 }));
    expect(screen.queryByText(/synchronization error/)).toBeNull();
  });

  it('marks the link of the current path selected', async () => {
    installFakeBridge({ ...signedIn, sync_state: () => ({ boxes: {}, errorCount: 3 }) });
    await renderApp('/sync-errors');
    const conflict = await screen.findByRole('link', { name: '3 synchronization errors' });
    expect(conflict.getAttribute('aria-current')).toBe('page');
    expect(screen.getByRole('link', { name: 'My file boxes' }).getAttribute('aria-current')).toBeNull();
  });

  it('is in French for a French interface', async () => {
    installFakeBridge({ ...signedIn, sync_state: () => ({ boxes: {}, errorCount: 2 }) });
    await renderApp('/', ['fr-FR']);
    expect(await screen.findByRole('link', { name: 'Mes boxes' })).toBeTruthy();
    expect(screen.getByRole('link', { name: '2 erreurs de synchronisation' })).toBeTruthy();
  });
});

describe('native navigation', () => {
  it('goes to the sync errors screen when the desktop asks, and ignores any other path', async () => {
    const bridge = installFakeBridge(signedIn);
    await renderApp('/');
    await screen.findByRole('link', { name: 'My file boxes' });
    act(() => bridge.emit('app://navigate', { path: '/login' }));
    act(() => bridge.emit('app://navigate', {}));
    expect(window.location.pathname).toBe('/');
    act(() => bridge.emit('app://navigate', { path: '/sync-errors' }));
    await screen.findByText('No errors to show');
    expect(window.location.pathname).toBe('/sync-errors');
  });
});

describe('profile menu and modals', () => {
  it('opens about and system information over the layout, and closes them by going back', async () => {
    const user = userEvent.setup();
    const bridge = installFakeBridge(signedIn);
    await renderApp('/');
    const item = await screen.findByRole('button', { name: 'Doe Jane' });
    await user.click(item);
    await user.click(await screen.findByRole('menuitem', { name: 'About' }));
    const about = await screen.findByRole('dialog', { name: 'Tessary Drive' });
    expect(within(about).getByText('Version 1.2.0')).toBeTruthy();
    expect(window.location.pathname).toBe('/modal/about');
    // The screen behind stays.
    expect(screen.getByRole('link', { name: 'My file boxes', hidden: true })).toBeTruthy();
    await user.click(within(about).getByRole('button', { name: 'Close' }));
    await waitFor(() => expect(window.location.pathname).toBe('/'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    await user.click(screen.getByRole('button', { name: 'Doe Jane' }));
    await user.click(await screen.findByRole('menuitem', { name: 'System infos' }));
    const info = await screen.findByRole('dialog', { name: 'System infos' });
    expect(within(info).getByText('💿 Linux 6.1')).toBeTruthy();
    await user.click(within(info).getByRole('button', { name: 'Copy informations' }));
    expect(bridge.called('copy_text')).toEqual([
      { text: `${navigator.vendor} ; ${navigator.userAgent} ; Tessary Drive 1.2.0 ; OS Linux 6.1` },
    ]);
    await user.click(within(info).getByRole('button', { name: 'Access the log file' }));
    expect(bridge.called('open_log_folder')).toEqual([{}]);
    await user.keyboard('{Escape}');
    await waitFor(() => expect(window.location.pathname).toBe('/'));
  });

  it('shows only the avatar when the names are empty', async () => {
    installFakeBridge({ ...signedIn, get_profile: () => ({ avatar: null, sname: '', fname: '' }) });
    await renderApp('/');
    const item = await screen.findByRole('button', { name: 'About' });
    expect(item.textContent).toBe('');
  });

  it('logs off to /login, and stays signed in when the platform refuses', async () => {
    const user = userEvent.setup();
    let refuse = true;
    const bridge = installFakeBridge({
      ...signedIn,
      auth_log_off: () => {
        if (refuse) throw 'Failed to fetch';
        return null;
      },
    });
    await renderApp('/');
    await user.click(await screen.findByRole('button', { name: 'Doe Jane' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Log out' }));
    await waitFor(() => expect(bridge.called('auth_log_off')).toHaveLength(1));
    expect(window.location.pathname).toBe('/');
    refuse = false;
    await user.click(screen.getByRole('button', { name: 'Doe Jane' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Log out' }));
    await screen.findByRole('button', { name: 'Log in' });
    expect(window.location.pathname).toBe('/login');
  });

  it('shows no modal for an unknown segment', async () => {
    installFakeBridge(signedIn);
    await renderApp('/');
    await screen.findByRole('link', { name: 'My file boxes' });
    act(() => window.history.pushState({ usr: { backgroundLocation: { pathname: '/' } }, key: 'x', idx: 1 }, '', '/modal/nope'));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('reset and quit', () => {
  it('asks in the page when there is no native dialog; No changes nothing, Yes confirms', async () => {
    const user = userEvent.setup();
    const bridge = installFakeBridge({ ...signedIn, reset_and_quit: (args) => (args.confirmed ? null : { answer: 'ask_in_page' }) });
    await renderApp('/');
    await screen.findByRole('link', { name: 'My file boxes' });
    await user.keyboard('{Shift>}{Control>}P{/Control}{/Shift}');
    const dialog = await screen.findByRole('alertdialog', { name: 'Do you want to reset Tessary Drive?' });
    await user.click(within(dialog).getByRole('button', { name: 'No' }));
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(bridge.called('reset_and_quit').map((a) => a.confirmed)).toEqual([false]);

    await user.keyboard('{Shift>}{Control>}P{/Control}{/Shift}');
    await user.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Yes' }));
    await waitFor(() => expect(bridge.called('reset_and_quit')).toHaveLength(3));
    expect(bridge.called('reset_and_quit')[2]).toEqual({
      title: 'Do you want to reset Tessary Drive?',
      message: 'Your local files will be deleted, all settings will be reset and the application will close.',
      confirmed: true,
    });
    const logged = bridge.called('plugin:log|log').map((a) => a.message);
    expect(logged).toEqual(expect.arrayContaining(['resetAndQuitApp cancelled', 'resetAndQuitApp confirmed']));
  });

  it('leaves the keys to the desktop shortcut when it is registered', async () => {
    const user = userEvent.setup();
    const bridge = installFakeBridge({ ...signedIn, set_reset_shortcut: () => ({ registered: true }), reset_and_quit: () => ({ answer: 'no' }) });
    await renderApp('/');
    await screen.findByRole('link', { name: 'My file boxes' });
    await user.keyboard('{Shift>}{Control>}P{/Control}{/Shift}');
    expect(bridge.called('reset_and_quit')).toHaveLength(0);
    act(() => bridge.emit('shortcut://reset-and-quit', {}));
    await waitFor(() => expect(bridge.called('reset_and_quit')).toHaveLength(1));
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });
});
