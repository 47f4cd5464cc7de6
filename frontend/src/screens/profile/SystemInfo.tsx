// What a support request needs: the web view, the system and the program's version.
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { copyText, type SystemInfo as Info } from '../../bridge/commands';
import { createLogger } from '../../bridge/logger';
import { CheckIcon, FolderIcon, ToolsIcon } from '../../components/icons';
import { Modal } from '../../components/Modal';
import { useNotices } from '../../state/notices';
import { openLogFolderOrSay } from '../../state/openers';
import { useSystemInfo } from '../../state/queries';

export function systemInfoText(vendor: string, userAgent: string, info: Pick<Info, 'appVersion' | 'osType' | 'osVersion'>) {
  return `${vendor} ; ${userAgent} ; Tessary Drive ${info.appVersion} ; OS ${info.osType} ${info.osVersion}`;
}

// How long the copy button reads "Copied".
const copiedForMs = 2500;

export function SystemInfo({ dismiss }: { dismiss: () => void }) {
  const { t } = useTranslation();
  const { data: info } = useSystemInfo();
  const { vendor, userAgent } = navigator;
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), copiedForMs);
    return () => clearTimeout(timer);
  }, [copied]);
  const copy = () => {
    if (!info) return;
    copyText(systemInfoText(vendor, userAgent, info)).then(
      () => setCopied(true),
      (error: unknown) => {
        createLogger('warn', 'copySystemInfo')(error);
        useNotices.getState().show('notice.copy-failed');
      },
    );
  };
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
          <button type="button" className="plain" onClick={() => void openLogFolderOrSay()}>
            <FolderIcon /> {t('modal.system-info.log-file')}
          </button>
          <button type="button" className="primary copy-button" disabled={!info} onClick={copy}>
            {copied ? <CheckIcon size={16} /> : <ToolsIcon />} {t('modal.system-info.clipboard')}
          </button>
          {/* Said once the clipboard holds the text; the button keeps its name. */}
          <span className="copied-feedback" role="status">
            {copied ? t('modal.system-info.copied') : ''}
          </span>
        </div>
      </div>
    </Modal>
  );
}
