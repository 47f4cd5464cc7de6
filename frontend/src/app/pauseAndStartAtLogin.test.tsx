import { act, cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAuth } from '../state/auth';
import { useSyncState } from '../state/syncState';
import { installFakeBridge } from '../testing/fakeBridge';
import { renderApp } from '../testing/renderApp';

const signedIn = { auth_check: () => ({ signedIn: true }) };

beforeEach(() => {
  useAuth.setState({ signedIn: null });
  useSyncState.setState({ boxes: {}, errorCount: 0, paused: false });
});
afterEach(() => {
  cleanup();
  delete window.__TESSARY__;
});

describe('paused notice', () => {
  it('appears while paused, resumes on its button, and goes with the next state', async () => {
    const user = userEvent.setup();
    const bridge = installFakeBridge({ ...signedIn, sync_resume: () => null });
    await renderApp('/');
    await screen.findByRole('link', { name: 'My file boxes' });
    expect(screen.queryByText('Paused')).toBeNull();

    act(() => bridge.emit('sync://state', { boxes: {}, errorCount: 0, paused: true }));
    const notice = (await screen.findByText('Paused')).closest('[role="status"]');
    expect(notice?.textContent).toContain('Resume');
    await user.click(screen.getByRole('button', { name: 'Resume' }));
    expect(bridge.called('sync_resume')).toHaveLength(1);
    // The button goes with the next state: the keyboard goes on in the screen, not nowhere.
    expect(document.activeElement?.id).toBe('layout-body');

    act(() => bridge.emit('sync://state', { boxes: {}, errorCount: 0, paused: false }));
    await waitFor(() => expect(screen.queryByText('Paused')).toBeNull());
  });

  it('is in French for a French interface and shows a failed resume', async () => {
    const user = userEvent.setup();
    installFakeBridge({
      ...signedIn,
      sync_state: () => ({ boxes: {}, errorCount: 0, paused: true }),
      sync_resume: () => {
        throw 'Permission denied (os error 13)';
      },
    });
    await renderApp('/', ['fr']);
    await screen.findByText('En pause');
    await user.click(screen.getByRole('button', { name: 'Reprendre' }));
    expect(await screen.findByText('Permission denied (os error 13)')).toBeTruthy();
    expect(screen.getByText('En pause')).toBeTruthy();
  });
});

describe('start at login', () => {
  it('shows the entry as it is and switches it both ways', async () => {
    const user = userEvent.setup();
    let enabled = true;
    const bridge = installFakeBridge({
      ...signedIn,
      autostart_get: () => ({ enabled }),
      autostart_set: (args) => {
        enabled = args.enabled as boolean;
        return null;
      },
    });
    await renderApp('/');
    await user.click(await screen.findByRole('button', { name: 'Doe Jane' }));
    const item = await screen.findByRole('menuitemcheckbox', { name: 'Start at login' });
    await waitFor(() => expect(item.getAttribute('aria-checked')).toBe('true'));

    await user.click(item);
    await waitFor(() => expect(item.getAttribute('aria-checked')).toBe('false'));
    await user.click(item);
    await waitFor(() => expect(item.getAttribute('aria-checked')).toBe('true'));
    expect(bridge.called('autostart_set')).toEqual([{ enabled: false }, { enabled: true }]);
  });

  it('keeps its position and says why when the entry cannot be written', async () => {
    const user = userEvent.setup();
    installFakeBridge({
      ...signedIn,
      autostart_get: () => ({ enabled: false }),
      autostart_set: () => {
        throw 'Read-only file system (os error 30)';
      },
    });
    await renderApp('/', ['fr']);
    await user.click(await screen.findByRole('button', { name: 'Doe Jane' }));
    const item = await screen.findByRole('menuitemcheckbox', { name: "Lancer à l'ouverture de session" });
    await waitFor(() => expect(item.getAttribute('aria-disabled')).toBeNull());
    await user.click(item);
    expect((await screen.findByRole('alert')).textContent).toBe('Read-only file system (os error 30)');
    expect(item.getAttribute('aria-checked')).toBe('false');
  });
});
