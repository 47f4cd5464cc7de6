// The header's notice while the user has paused synchronisation, with its way back.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { syncResume } from '../bridge/commands';
import { createLogger, logContext } from '../bridge/logger';
import { useSyncState } from '../state/syncState';

export function PausedNotice() {
  const { t } = useTranslation();
  const paused = useSyncState((state) => state.paused);
  const [failure, setFailure] = useState<string | null>(null);
  if (!paused) return null;
  const resume = async () => {
    setFailure(null);
    try {
      // The notice goes with the next "sync://state".
      await syncResume();
    } catch (error) {
      createLogger('warn', 'resumeSync', logContext('Header'))(error);
      setFailure(error instanceof Error ? error.message : String(error));
    }
  };
  return (
    <div className="paused-notice" role="status">
      <span>{t('header.paused.notice')}</span>
      <button type="button" className="paused-resume" onClick={() => void resume()}>
        {t('header.paused.resume')}
      </button>
      {failure && <span className="paused-failure">{t(`error.${failure}`, { defaultValue: failure })}</span>}
    </div>
  );
}
