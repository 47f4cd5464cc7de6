import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { App } from './app/App';
import { startI18n } from './i18n/setup';
import { makeQueryClient } from './state/queries';
import './styles.css';

// Nothing is drawn before the catalogue of the chosen language has loaded.
const { i18n } = await startI18n();
document.documentElement.lang = i18n.language;

const root = document.getElementById('root');
if (!root) throw new Error('missing #root');
createRoot(root).render(
  <StrictMode>
    <I18nextProvider i18n={i18n}>
      <App queryClient={makeQueryClient()} />
    </I18nextProvider>
  </StrictMode>,
);
