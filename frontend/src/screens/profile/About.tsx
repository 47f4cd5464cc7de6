import { useTranslation } from 'react-i18next';
import { Modal } from '../../components/Modal';
import { useSystemInfo } from '../../state/queries';

export function About({ dismiss }: { dismiss: () => void }) {
  const { t } = useTranslation();
  const info = useSystemInfo();
  return (
    <Modal title="Tessary Drive" onDismiss={dismiss}>
      <p className="about-version">
        {t('global.common.version')} {info.data?.appVersion ?? ''}
      </p>
      <p className="about-notice">{t('auth.profile.about')}</p>
    </Modal>
  );
}
