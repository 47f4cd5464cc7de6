import { render } from '@testing-library/react';
import { I18nextProvider } from 'react-i18next';
import en from '../../public/locales/en/translation.json';
import fr from '../../public/locales/fr/translation.json';
import { App } from '../app/App';
import { startI18n } from '../i18n/setup';
import { makeQueryClient } from '../state/queries';

// The whole page at `path`, in the language chosen from `preferred`, with no query retries.
export async function renderApp(path = '/', preferred: string[] = ['en']) {
  window.history.replaceState(null, '', path);
  const { i18n } = await startI18n(preferred, (code) => Promise.resolve(code === 'fr' ? fr : en));
  const queryClient = makeQueryClient();
  queryClient.setDefaultOptions({ queries: { retry: false } });
  return render(
    <I18nextProvider i18n={i18n}>
      <App queryClient={queryClient} />
    </I18nextProvider>,
  );
}
