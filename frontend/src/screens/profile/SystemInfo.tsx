// What a support request needs: the web view, the system and the program's version.
import { useTranslation } from 'react-i18next';
import { copyText, openLogFolder, type SystemInfo as Info } from '../../bridge/commands';
import { FolderIcon, ToolsIcon } from '../../components/icons';
import { Modal } from '../../components/Modal';
import { useSystemInfo } from '../../state/queries';

export function systemInfoText(vendor: string, userAgent: string, info: Pick<Info, 'appVersion' | 'osType' | 'osVersion'>) {
  return `${vendor} ; ${userAgent} ; Tessary Drive ${info.appVersion} ; OS ${info.osType} ${info.osVersion}`;
}

// Failures of the clipboard or of opening the folder are not reported on screen.
const quietly = (what: string) => (error: unknown) => console.warn(`${what} failed`, error);

export function SystemInfo({ dismiss }: { dismiss: () => void }) {
  const { t } = useTranslation();
  const { data: info } = useSystemInfo();
  const { vendor, userAgent } = navigator;
  return (
    <Modal title={t('auth.profile.select-box.system-info')} onDismiss={dismiss}>
      <p className="system-web">
        {vendor}
        <br />
        {userAgent}
      </p>
      <p className="system-os">
        {'💿 '}
        {info ? `${info.osType} ${info.osVersion}` : ''}
      </p>
      <hr />
      <div className="system-footer">
        <span>Tessary Drive {info?.appVersion ?? ''}</span>
        <div className="system-actions">
          <button type="button" className="plain" onClick={() => openLogFolder().catch(quietly('open_log_folder'))}>
            <FolderIcon /> {t('modal.system-info.log-file')}
          </button>
          <button
            type="button"
            className="primary"
            disabled={!info}
            onClick={() => info && copyText(systemInfoText(vendor, userAgent, info)).catch(quietly('copy_text'))}
          >
            <ToolsIcon /> {t('modal.system-info.clipboard')}
          </button>
        </div>
      </div>
    </Modal>
  );
}
