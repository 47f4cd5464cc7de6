import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import { MemoryRouter, Route, Routes } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import en from '../../public/locales/en/translation.json';
import { startI18n } from '../i18n/setup';
import { installFakeBridge } from '../testing/fakeBridge';
import { ErrorBoundary } from './ErrorBoundary';

function Thrower({ failure }: { failure: unknown }): never {
  throw failure;
}

async function renderFailing(failure: unknown) {
  const { i18n } = await startI18n(['en'], () => Promise.resolve(en));
  return render(
    <I18nextProvider i18n={i18n}>
      <MemoryRouter initialEntries={['/']}>
        <Routes>
          <Route
            path="/"
            element={
              <>
                <p>header stays</p>
                <ErrorBoundary>
                  <Thrower failure={failure} />
                </ErrorBoundary>
              </>
            }
          />
          <Route path="/login" element={<p>login screen</p>} />
        </Routes>
      </MemoryRouter>
    </I18nextProvider>,
  );
}

afterEach(() => {
  cleanup();
  delete window.__TESSARY__;
});

describe('ErrorBoundary', () => {
  it.each([
    ['an error', new Error('GET /me/boxes: user_not_authenticated')],
    ['a plain text', 'user_not_authenticated'],
  ])('resets the session once and goes to /login on %s', async (_, failure) => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const bridge = installFakeBridge();
    await renderFailing(failure);
    await screen.findByText('login screen');
    expect(bridge.called('auth_reset')).toEqual([{}]);
  });

  it('contains any other failure with the catalogue text of its message', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const bridge = installFakeBridge();
    await renderFailing(new Error('bad-otp'));
    expect(await screen.findByRole('heading', { name: 'Something went wrong.' })).toBeTruthy();
    expect(screen.getByText('Invalid code')).toBeTruthy();
    expect(screen.getByText('header stays')).toBeTruthy();
    await waitFor(() => expect(bridge.called('auth_reset')).toEqual([]));
  });

  it('shows the key of a message the catalogue does not know', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installFakeBridge();
    await renderFailing(new Error('Refused: http://x'));
    expect(await screen.findByText('error.Refused: http://x')).toBeTruthy();
  });
});
