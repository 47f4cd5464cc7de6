import { act, cleanup, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useAuth } from '../../state/auth';
import { installFakeBridge } from '../../testing/fakeBridge';
import { renderApp } from '../../testing/renderApp';

beforeEach(() => useAuth.setState({ signedIn: null }));
afterEach(() => {
  cleanup();
  delete window.__TESSARY__;
});

async function fill(user: ReturnType<typeof userEvent.setup>, login: string, password: string) {
  if (login) await user.type(screen.getByLabelText('Login or email'), login);
  if (password) await user.type(screen.getByLabelText('Password'), password);
}

describe('login screen', () => {
  it('enables "Log in" only with both fields, and marks a field emptied by a change', async () => {
    const user = userEvent.setup();
    installFakeBridge();
    await renderApp('/login');
    const button = await screen.findByRole('button', { name: 'Log in' });
    expect(button).toHaveProperty('disabled', true);
    await fill(user, 'demo', '');
    expect(button).toHaveProperty('disabled', true);
    await fill(user, '', 'x');
    expect(button).toHaveProperty('disabled', false);
    await user.clear(screen.getByLabelText('Password'));
    expect(button).toHaveProperty('disabled', true);
    expect(await screen.findByText('Mandatory field')).toBeTruthy();
  });

  it('shows the spinner while signing in, then the layout', async () => {
    const user = userEvent.setup();
    let answer: (value: unknown) => void = () => undefined;
    const bridge = installFakeBridge({
      auth_sign_in: () => new Promise((resolve) => (answer = resolve)),
      auth_check: () => ({ signedIn: true }),
    });
    await renderApp('/login');
    await screen.findByRole('button', { name: 'Log in' });
    await fill(user, 'demo', 'demo');
    await user.click(screen.getByRole('button', { name: 'Log in' }));
    expect(screen.getByRole('status', { name: 'Loading…' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Log in' })).toBeNull();
    expect(bridge.called('auth_sign_in')).toEqual([{ login: 'demo', password: 'demo' }]);
    await act(async () => answer({ status: 'signed_in' }));
    expect(await screen.findByRole('link', { name: 'My file boxes' })).toBeTruthy();
    expect(window.location.pathname).toBe('/');
    // The password never reaches a log line.
    expect(JSON.stringify(bridge.called('plugin:log|log'))).not.toContain('"demo"}');
    expect(bridge.called('plugin:log|log').map((a) => a.message)).toContain('handlePostSubmit : user: demo');
  });

  it.each([
    ['msg-bad-login-passwd', 'Wrong login or password. After 5 unsuccessful attempts, your account will be blocked if it exists.'],
    ['error-login-failure', 'Authentication failed, please try again'],
    ['Failed to fetch', 'error.Failed to fetch'],
  ])('shows the failure %s and keeps the form filled', async (message, text) => {
    const user = userEvent.setup();
    installFakeBridge({
      auth_sign_in: () => {
        throw message;
      },
    });
    await renderApp('/login');
    await screen.findByRole('button', { name: 'Log in' });
    await fill(user, 'demo', 'nope');
    await user.click(screen.getByRole('button', { name: 'Log in' }));
    expect((await screen.findByRole('alert')).textContent).toBe(text);
    expect(screen.getByLabelText('Login or email')).toHaveProperty('value', 'demo');
  });

  it('opens the web site pages through the host', async () => {
    const user = userEvent.setup();
    const bridge = installFakeBridge();
    await renderApp('/login');
    await user.click(await screen.findByRole('button', { name: 'Forgot your password ?' }));
    await user.click(screen.getByRole('button', { name: 'Sign up' }));
    expect(bridge.called('open_platform_page')).toEqual([{ path: '/iforgotmypasswd' }, { path: '/signup' }]);
    expect(screen.getByText('Tessary Drive | 1.2.0')).toBeTruthy();
  });

  it('is in French for a French interface', async () => {
    installFakeBridge();
    await renderApp('/login', ['fr-CH']);
    expect(await screen.findByRole('button', { name: 'Se connecter' })).toBeTruthy();
    expect(screen.getByLabelText('Identifiant ou email')).toBeTruthy();
  });
});

describe('second factor', () => {
  async function reachModal(mfaType: 'TOTP' | 'OTPtel', secondFactor: (args: Record<string, unknown>) => unknown) {
    const user = userEvent.setup();
    const bridge = installFakeBridge({
      auth_sign_in: () => ({ status: 'second_factor', mfaType, token: 'mfa-token' }),
      auth_second_factor: secondFactor,
      auth_check: () => ({ signedIn: true }),
    });
    await renderApp('/login');
    await screen.findByRole('button', { name: 'Log in' });
    await fill(user, 'mfa', 'mfa');
    await user.click(screen.getByRole('button', { name: 'Log in' }));
    return { user, bridge };
  }

  it.each([
    ['TOTP', '🛡 Security check (Authenticator)'],
    ['OTPtel', '🛡 Security check (SMS)'],
  ] as const)('titles the %s modal, focuses the code and cancels back to the login screen', async (kind, title) => {
    const { user, bridge } = await reachModal(kind, () => null);
    const dialog = await screen.findByRole('dialog', { name: title });
    expect(window.location.pathname).toBe('/modal/otp_auth');
    const code = within(dialog).getByPlaceholderText('Code');
    await waitFor(() => expect(document.activeElement).toBe(code));
    expect(within(dialog).getByRole('button', { name: 'Validate' })).toHaveProperty('disabled', true);
    await user.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(window.location.pathname).toBe('/login'));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(screen.getByLabelText('Login or email')).toHaveProperty('value', 'mfa');
    expect(bridge.called('auth_second_factor')).toEqual([]);
  });

  it('keeps the modal open with "Invalid code" on a wrong code, then signs in with the right one', async () => {
    const { user, bridge } = await reachModal('TOTP', (args) => {
      if (args.code !== '123456') throw 'bad-otp';
      return { status: 'signed_in' };
    });
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByPlaceholderText('Code'), '000000');
    await user.click(within(dialog).getByRole('button', { name: 'Validate' }));
    expect((await within(dialog).findByRole('alert')).textContent).toBe('😢 Invalid code');
    await user.clear(within(dialog).getByPlaceholderText('Code'));
    await user.type(within(dialog).getByPlaceholderText('Code'), '123456');
    await user.click(within(dialog).getByRole('button', { name: 'Validate' }));
    expect(await screen.findByRole('link', { name: 'My file boxes' })).toBeTruthy();
    expect(bridge.called('auth_second_factor')).toEqual([
      { code: '000000', token: 'mfa-token', mfaType: 'TOTP' },
      { code: '123456', token: 'mfa-token', mfaType: 'TOTP' },
    ]);
  });

  it('reads "Loading…" and stays disabled while sending; an incomplete answer stays put', async () => {
    let answer: (value: unknown) => void = () => undefined;
    const { user } = await reachModal('OTPtel', () => new Promise((resolve) => (answer = resolve)));
    const dialog = await screen.findByRole('dialog');
    await user.type(within(dialog).getByPlaceholderText('Code'), '42');
    await user.click(within(dialog).getByRole('button', { name: 'Validate' }));
    expect(within(dialog).getByRole('button', { name: 'Loading…' })).toHaveProperty('disabled', true);
    await act(async () => answer({ status: 'incomplete' }));
    expect(within(dialog).getByRole('button', { name: 'Validate' })).toHaveProperty('disabled', false);
    expect(within(dialog).queryByRole('alert')).toBeNull();
    expect(window.location.pathname).toBe('/modal/otp_auth');
  });
});
