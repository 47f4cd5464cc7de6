// "confirm_desynced": stopping the synchronisation of a box, with or without deleting its
// local files.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { syncDesyncBox } from '../../bridge/commands';
import { createLogger, logContext } from '../../bridge/logger';
import { Modal } from '../../components/Modal';
import { Notice } from '../../components/Notice';
import type { BoxRow } from '../../state/boxes';

export function ConfirmDesynced({ item, dismiss }: { item: BoxRow | undefined; dismiss: () => void }) {
  const { t } = useTranslation();
  const [deleteFiles, setDeleteFiles] = useState(false);
  if (!item) return null;
  const validate = () => {
    dismiss();
    const context = logContext('ConfirmDesynced', item.externalId);
    createLogger('info', 'ConfirmDesynced', context)('UNSYNC', { externalId: item.externalId });
    syncDesyncBox(item.externalId, deleteFiles).catch((error: unknown) => createLogger('warn', 'desyncBox', context)(error));
  };
  return (
    <Modal title={t('boxes.confirm-desynced.title')} onDismiss={dismiss} description={t('boxes.confirm-desynced.text-part1', { name: item.name })}>
      <p className="confirm-subtitle">« {item.name} » ...</p>
      <Notice kind="warn">{t('boxes.confirm-desynced.inset')}</Notice>
      <p className="confirm-text">
        {t('boxes.confirm-desynced.text-part1', { name: item.name })}
        <br />
        {t('boxes.confirm-desynced.text-part2')}
      </p>
      <label className="checkbox-line">
        <input type="checkbox" checked={deleteFiles} onChange={(event) => setDeleteFiles(event.target.checked)} />
        {t('boxes.confirm-desynced.delete-files')}
      </label>
      <div className="modal-footer">
        <button type="button" className="plain" onClick={dismiss}>
          {t('global.form.cancel')}
        </button>
        <button type="button" className="primary" onClick={validate}>
          {t('global.form.validate')}
        </button>
      </div>
    </Modal>
  );
}
