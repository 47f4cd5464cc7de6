// Told once when the sign-in could not be kept in the system's keyring: the program works, but
// the next start asks to sign in again.
import { useTranslation } from 'react-i18next';
import { Notice } from '../components/Notice';
import { useAuth } from '../state/auth';

export function CredentialStoreNotice() {
  const { t } = useTranslation();
  const unavailable = useAuth((state) => state.credentialStore === 'unavailable' && !state.credentialNoticeClosed);
  const close = useAuth((state) => state.closeCredentialNotice);
  if (!unavailable) return null;
  return (
    <div className="credential-notice" role="status">
      <Notice kind="warn" onClose={close}>
        {t('auth.credential-store.unavailable')}
      </Notice>
    </div>
  );
}
