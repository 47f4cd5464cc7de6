// A framed notice: "relief" (dark), "info" (blue, may be closed) or "warn" (orange).
import type { ReactNode } from 'react';
import { useTranslation } from 'react-i18next';
import { CloseIcon } from './icons';

interface NoticeProps {
  kind: 'relief' | 'info' | 'warn';
  children: ReactNode;
  onClose?: () => void;
  closeLabel?: string;
}

export function Notice({ kind, children, onClose, closeLabel }: NoticeProps) {
  const { t } = useTranslation();
  return (
    <div className={`notice notice-${kind}`}>
      <div className="notice-body">{children}</div>
      {onClose && (
        <button type="button" className="notice-close" aria-label={closeLabel ?? t('global.form.close')} onClick={onClose}>
          <CloseIcon />
        </button>
      )}
    </div>
  );
}
