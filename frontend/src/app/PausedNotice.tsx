// The header's notice while the user has paused synchronisation, with its way back.
import { useTranslation } from 'react-i18next';
import { PauseIcon } from '../components/icons';
import { useSyncState } from '../state/syncState';
import { usePauseControl } from '../state/pauseControl';

export function PausedNotice() {
  const { t } = useTranslation();
  const paused = useSyncState((state) => state.paused);
  const { resume, failure } = usePauseControl();
  if (!paused) return null;
  return (
    <div className="paused-notice" role="status">
      <span className="paused-label">
        <PauseIcon size={14} />
        {t('header.paused.notice')}
      </span>
      <button
        type="button"
        className="paused-resume"
        onClick={() =>
          // The button goes with the next "sync://state": the keyboard goes on in the screen.
          void resume().then((done) => done && document.getElementById('layout-body')?.focus())
        }
      >
        {t('header.paused.resume')}
      </button>
      {failure && <span className="paused-failure">{t(`error.${failure}`, { defaultValue: failure })}</span>}
    </div>
  );
}
