import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { I18nextProvider } from 'react-i18next';
import en from '../public/locales/en/translation.json';
import { App } from './App';
import { startI18n } from './i18n/setup';

async function renderApp() {
  const { i18n } = await startI18n(['en'], () => Promise.resolve(en));
  render(
    <I18nextProvider i18n={i18n}>
      <App />
    </I18nextProvider>,
  );
}

describe('start page', () => {
  afterEach(() => {
    cleanup();
    delete window.__TESSARY__;
  });

  it('shows the client id the host gives through the bridge', async () => {
    window.__TESSARY__ = {
      invoke: (command, args) =>
        command === 'read_env_variable' && args.key === 'CLIENT_ID'
          ? Promise.resolve('tessarydrive')
          : Promise.reject(`command ${command} not found`),
      listen: () => () => undefined,
    };
    await renderApp();
    expect(await screen.findByText('tessarydrive')).toHaveProperty('dataset.testid', 'client-id');
    expect(screen.getByTestId('version').textContent).toBe('1.2.0');
  });

  it('says the client id is unavailable when the command is rejected', async () => {
    window.__TESSARY__ = {
      invoke: () => Promise.reject('invalid args'),
      listen: () => () => undefined,
    };
    await renderApp();
    expect(await screen.findByText('unavailable')).toHaveProperty('dataset.testid', 'client-id');
  });
});
