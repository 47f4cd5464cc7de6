// The page's short notice: bottom of the window, above any modal, read out by screen readers,
// gone after a few seconds or on its cross.
import { useEffect } from 'react';
import { useTranslation } from 'react-i18next';
import { useNotices } from '../state/notices';
import { CloseIcon } from './icons';

const shownForMs = 8000;

export function ShortNoticeHost() {
  const { t } = useTranslation();
  const current = useNotices((state) => state.current);
  const clear = useNotices((state) => state.clear);
  useEffect(() => {
    if (!current) return;
    const timer = setTimeout(clear, shownForMs);
    return () => clearTimeout(timer);
  }, [current, clear]);
  return (
    // The live region stays in the page so that what appears in it is announced.
    <div className="short-notice-region" role="status" aria-live="polite">
      {current && (
        <div className={`short-notice short-notice-${current.kind}`} key={current.serial}>
          <span>{t(current.key, current.values ?? {})}</span>
          <button type="button" className="short-notice-close" aria-label={t('global.form.close')} onClick={clear}>
            <CloseIcon />
          </button>
        </div>
      )}
    </div>
  );
}
