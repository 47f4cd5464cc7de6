import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { version } from '../package.json';
import { readEnvVariable } from './platform/bridge';

// Start page until the application shell arrives: proves the page, the bridge and the
// catalogues work together in both modes.
export function App() {
  const { t } = useTranslation();
  const [clientId, setClientId] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let live = true;
    readEnvVariable('CLIENT_ID').then(
      (value) => live && setClientId(value),
      (error: unknown) => {
        console.warn('read_env_variable failed', error);
        if (live) setFailed(true);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="placeholder">
      <h1>Tessary Drive</h1>
      <dl>
        <dt>{t('placeholder.client-id')}</dt>
        <dd data-testid="client-id">
          {failed ? t('placeholder.client-id-unavailable') : (clientId ?? '…')}
        </dd>
        <dt>{t('global.common.version')}</dt>
        <dd data-testid="version">{version}</dd>
      </dl>
    </main>
  );
}
