import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { I18nextProvider } from 'react-i18next';
import { App } from './app/App';
import { createLogger } from './bridge/logger';
import { startI18n } from './i18n/setup';
import { makeQueryClient } from './state/queries';
import './styles.css';

// A failure outside React's reach (a script error, a promise nobody waits for) reaches the
// native log, so a blank window always leaves a trace.
window.addEventListener('error', (event) => createLogger('warn', 'window.error')(event.error ?? event.message));
window.addEventListener('unhandledrejection', (event) => createLogger('warn', 'unhandledrejection')(event.reason));

// The desktop window opens the page as /index.html; the page's own address for it is "/".
if (window.location.pathname === '/index.html') {
  window.history.replaceState(window.history.state, '', `/${window.location.search}${window.location.hash}`);
}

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
