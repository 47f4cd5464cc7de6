import { act, cleanup, configure, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useAuth } from '../state/auth';
import { useSyncState } from '../state/syncState';
import { installFakeBridge } from '../testing/fakeBridge';
import { renderApp } from '../testing/renderApp';

const signedIn = { auth_check: () => ({ signedIn: true }) };
const box = { external_id: 'x1', name: 'Alpha', color_theme: { hexa_links: '#267ff1' }, organization: null };
const boxState = (status: number, dirty: boolean) => ({ name: 'Alpha', status, mode: 0, dirty, updatedAt: 0, progress: null });

// The machine runs many things at once: waits are bounds, not timings.
configure({ asyncUtilTimeout: 10_000 });
vi.setConfig({ testTimeout: 30_000 });

beforeEach(() => {
  useAuth.setState({ signedIn: null, credentialStore: null, credentialNoticeClosed: false });
  useSyncState.setState({ boxes: {}, errorCount: 0, paused: false });
});
afterEach(() => {
  cleanup();
  delete window.__TESSARY__;
});

describe('pause and resume in the profile menu', () => {
  it.each([
    [['en'], 'Pause syncing', 'Resume syncing'],
    [['fr'], 'Suspendre la synchronisation', 'Reprendre la synchronisation'],
  ])('in %j', async (preferred, pauseLabel, resumeLabel) => {
    const user = userEvent.setup();
    const bridge = installFakeBridge({ ...signedIn, sync_pause: () => null, sync_resume: () => null });
    await renderApp('/', preferred);
    const trigger = await screen.findByRole('button', { name: 'Doe Jane' });
    await user.click(trigger);
    await user.click(await screen.findByRole('menuitem', { name: pauseLabel }));
    expect(bridge.called('sync_pause')).toHaveLength(1);
    act(() => bridge.emit('sync://state', { boxes: {}, errorCount: 0, paused: true }));
    await user.click(trigger);
    await user.click(await screen.findByRole('menuitem', { name: resumeLabel }));
    expect(bridge.called('sync_resume')).toHaveLength(1);
  });
});

describe('the header error link', () => {
  it('keeps the full text as its name while it may show the count alone', async () => {
    installFakeBridge({ ...signedIn, sync_state: () => ({ boxes: {}, errorCount: 10, paused: true }) });
    await renderApp('/', ['fr']);
    const link = await screen.findByRole('link', { name: '10 erreurs de synchronisation' });
    expect(link.querySelector('.nav-conflict-count')?.textContent).toBe('10');
  });
});

describe('a box row that waits', () => {
  it.each([
    [['en'], true, 1, false, 'Paused', 'paused'],
    [['fr'], true, 1, false, 'En pause', 'paused'],
    [['en'], true, 2, true, 'Paused, changes are waiting', 'paused-changes'],
    [['en'], false, 2, true, 'Changes waiting to be synchronized', 'changes'],
    [['fr'], false, 2, true, 'Modifications en attente de synchronisation', 'changes'],
  ])('%j paused %s, status %i, dirty %s says "%s"', async (preferred, paused, status, dirty, text, waiting) => {
    installFakeBridge({
      ...signedIn,
      get_boxes_page: () => ({ data: [box], pagination: { per_page: 20 } }),
      sync_state: () => ({ boxes: { x1: boxState(status, dirty) }, errorCount: 0, paused }),
    });
    await renderApp('/', preferred);
    await waitFor(() => expect(document.querySelector('.sync-waiting')?.textContent).toBe(text));
    const badge = document.querySelector('.status-badge') as HTMLElement;
    expect(badge.getAttribute('data-waiting')).toBe(waiting);
    // Nothing turns while nothing can happen.
    expect(document.querySelector('.badge-spinner')).toBeNull();
  });

  it('is synchronized once nothing waits', async () => {
    installFakeBridge({
      ...signedIn,
      get_boxes_page: () => ({ data: [box], pagination: { per_page: 20 } }),
      sync_state: () => ({ boxes: { x1: boxState(2, false) }, errorCount: 0, paused: true }),
    });
    await renderApp('/');
    await screen.findByText('Alpha');
    await waitFor(() => expect(document.querySelector('.status-badge')?.getAttribute('data-status')).toBe('SYNCED'));
    expect(document.querySelector('.status-badge')?.getAttribute('data-waiting')).toBeNull();
    expect(document.querySelector('.sync-waiting')).toBeNull();
  });
});

describe('the keyring notice', () => {
  it.each([
    [['en'], "Your sign-in could not be saved in the system's keyring: you will be asked to sign in again at the next start.", 'Close'],
    [['fr'], "Votre connexion n'a pas pu être enregistrée dans le trousseau du système : elle vous sera redemandée au prochain démarrage.", 'Fermer'],
  ])('shows once in %j when the check says the store is unavailable', async (preferred, text, close) => {
    const user = userEvent.setup();
    installFakeBridge({ auth_check: () => ({ signedIn: true, credentialStore: 'unavailable' }) });
    await renderApp('/', preferred);
    const notice = (await screen.findByText(text)).closest('.notice') as HTMLElement;
    await user.click(within(notice).getByRole('button', { name: close }));
    expect(screen.queryByText(text)).toBeNull();
    // Another check saying the same does not bring it back.
    act(() => useAuth.getState().noteCredentialStore('unavailable'));
    expect(screen.queryByText(text)).toBeNull();
  });

  it('shows after a sign-in that could not be stored, not after one that was', async () => {
    const user = userEvent.setup();
    let checked = false;
    let store = 'ok';
    installFakeBridge({
      auth_check: () => ({ signedIn: checked }),
      auth_sign_in: () => {
        checked = true;
        return { status: 'signed_in', credentialStore: store };
      },
    });
    await renderApp('/login');
    await user.type(await screen.findByLabelText('Login or email'), 'demo');
    await user.type(screen.getByLabelText('Password'), 'demo');
    await user.click(screen.getByRole('button', { name: 'Log in' }));
    await screen.findByRole('link', { name: 'My file boxes' });
    expect(screen.queryByText(/could not be saved in the system's keyring/)).toBeNull();
    cleanup();
    store = 'unavailable';
    checked = false;
    await renderApp('/login');
    await user.type(await screen.findByLabelText('Login or email'), 'demo');
    await user.type(screen.getByLabelText('Password'), 'demo');
    await user.click(screen.getByRole('button', { name: 'Log in' }));
    expect(await screen.findByText(/could not be saved in the system's keyring/)).toBeTruthy();
  });
});

describe('focus where the user goes on', () => {
  it('is on the login field after log-off, so typing goes there', async () => {
    const user = userEvent.setup();
    installFakeBridge({ ...signedIn, auth_log_off: () => null });
    await renderApp('/');
    await user.click(await screen.findByRole('button', { name: 'Doe Jane' }));
    await user.click(await screen.findByRole('menuitem', { name: 'Log out' }));
    const field = await screen.findByLabelText('Login or email');
    await waitFor(() => expect(document.activeElement).toBe(field));
    await user.keyboard('demo');
    expect((field as HTMLInputElement).value).toBe('demo');
  });

  it('is on the password after a refused sign-in', async () => {
    const user = userEvent.setup();
    installFakeBridge({
      auth_sign_in: () => {
        throw 'msg-bad-login-passwd';
      },
    });
    await renderApp('/login');
    await user.type(await screen.findByLabelText('Login or email'), 'demo');
    await user.type(screen.getByLabelText('Password'), 'nope');
    await user.click(screen.getByRole('button', { name: 'Log in' }));
    await screen.findByRole('alert');
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText('Password')));
  });
});

describe('a page that lost its connection to the program', () => {
  it.each([
    [['en'], 'This page is no longer connected to Tessary Drive. Open it again from the address Tessary Drive gave at start.'],
    [['fr'], "Cette page n'est plus reliée à Tessary Drive. Ouvrez-la de nouveau depuis l'adresse donnée par Tessary Drive au démarrage."],
  ])('says so in %j on arrival and on signing in, never the raw key', async (preferred, text) => {
    const user = userEvent.setup();
    installFakeBridge({
      auth_check: () => {
        throw 'missing or wrong token';
      },
      auth_sign_in: () => {
        throw 'missing or wrong token';
      },
    });
    await renderApp('/', preferred);
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    await user.type(screen.getByLabelText(preferred[0] === 'en' ? 'Login or email' : 'Identifiant ou email'), 'demo');
    await user.type(screen.getByLabelText(preferred[0] === 'en' ? 'Password' : 'Mot de passe'), 'demo');
    await user.click(screen.getByRole('button', { name: preferred[0] === 'en' ? 'Log in' : 'Se connecter' }));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(document.body.textContent).not.toContain('error.');
  });
});

describe('opening through the desktop', () => {
  it.each([
    [['en'], 'Access the log file', 'The folder could not be opened: no file manager answered on this computer.', 'Copy informations', 'Copied'],
    [['fr'], 'Accéder au fichier de log', "Le dossier n'a pas pu être ouvert : aucun gestionnaire de fichiers n'a répondu sur cet ordinateur.", 'Copier ces informations', 'Copié'],
  ])('%j: says when nothing opened the log folder, and when the copy is done', async (preferred, logLabel, refused, copyLabel, copied) => {
    const user = userEvent.setup();
    installFakeBridge({
      ...signedIn,
      open_log_folder: () => {
        throw 'No program could open file:///tmp/logs';
      },
    });
    await renderApp('/', preferred);
    await user.click(await screen.findByRole('button', { name: 'Doe Jane' }));
    await user.click(await screen.findByRole('menuitem', { name: preferred[0] === 'en' ? 'System infos' : 'Informations système' }));
    const dialog = await screen.findByRole('dialog');
    // The close cross is named in the interface's language.
    expect(within(dialog).getByRole('button', { name: preferred[0] === 'en' ? 'Close' : 'Fermer' })).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: logLabel }));
    expect(await screen.findByText(refused)).toBeTruthy();
    await user.click(within(dialog).getByRole('button', { name: copyLabel }));
    expect(await within(dialog).findByText(copied)).toBeTruthy();
  });

  it('says when no mail program opened the support mail', async () => {
    const user = userEvent.setup();
    installFakeBridge({
      ...signedIn,
      get_boxes_page: () => ({ data: [box], pagination: { per_page: 20 } }),
      open_support_mail: () => {
        throw 'No program could open mailto:';
      },
    });
    await renderApp('/');
    await user.click(await screen.findByRole('button', { name: 'contact our support' }));
    expect(await screen.findByText('No mail program could be opened on this computer.')).toBeTruthy();
  });
});
