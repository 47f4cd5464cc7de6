// The page's own yes/no question for reset and quit, for where no native dialog exists.
import { useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { Modal } from '../components/Modal';

export function ResetDialog({ onAnswer }: { onAnswer: (yes: boolean) => void }) {
  const { t } = useTranslation();
  // The harmless answer has the focus, so Enter never resets by accident.
  const no = useRef<HTMLButtonElement>(null);
  return (
    <Modal title={t('dialog.reset-quit.title')} onDismiss={() => onAnswer(false)} role="alertdialog" initialFocus={no}>
      <p className="reset-description">{t('dialog.reset-quit.description')}</p>
      <div className="modal-footer">
        <button type="button" className="plain" ref={no} onClick={() => onAnswer(false)}>
          No
        </button>
        <button type="button" className="danger" onClick={() => onAnswer(true)}>
          Yes
        </button>
      </div>
    </Modal>
  );
}
