// A framed notice: "relief" (dark), "info" (blue, may be closed) or "warn" (orange).
import type { ReactNode } from 'react';
import { CloseIcon } from './icons';

interface NoticeProps {
  kind: 'relief' | 'info' | 'warn';
  children: ReactNode;
  onClose?: () => void;
  closeLabel?: string;
}

export function Notice({ kind, children, onClose, closeLabel = 'Close' }: NoticeProps) {
  return (
    <div className={`notice notice-${kind}`}>
      <div className="notice-body">{children}</div>
      {onClose && (
        <button type="button" className="notice-close" aria-label={closeLabel} onClick={onClose}>
          <CloseIcon />
        </button>
      )}
    </div>
  );
}
