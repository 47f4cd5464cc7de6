// The second-factor modal ("otp_auth"): a code from an authenticator or an SMS.
import { useQueryClient } from '@tanstack/react-query';
import { useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { authSecondFactor } from '../../bridge/commands';
import { failureMessage } from '../../components/ErrorBoundary';
import { Modal } from '../../components/Modal';
import { errorKey } from '../../i18n/errors';
import { useAuth } from '../../state/auth';
import { openSupportMailOrSay } from '../../state/openers';
import { type NavigationState, targetAfterSignIn } from './navigation';

export function Mfa({ state, dismiss }: { state: NavigationState | null; dismiss: () => void }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const [code, setCode] = useState('');
  const [sending, setSending] = useState(false);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const kind = state?.mfaType ?? 'TOTP';

  const send = async () => {
    setSending(true);
    setErrorMessage(null);
    try {
      const answer = await authSecondFactor(code, state?.token ?? '', kind);
      setSending(false);
      if (answer.status !== 'signed_in') return;
      useAuth.getState().noteCredentialStore(answer.credentialStore);
      queryClient.removeQueries({ queryKey: ['profile'] });
      queryClient.removeQueries({ queryKey: ['boxes'] });
      navigate(targetAfterSignIn(state), { replace: true });
    } catch (error) {
      setErrorMessage(failureMessage(error));
      setSending(false);
    }
  };

  const lower = kind.toLowerCase();
  return (
    <Modal
      title={t(`modal.otp-auth.${lower}-title`)}
      onDismiss={dismiss}
      initialFocus={input}
      description={t(`modal.otp-auth.${lower}-text`)}>
      <form
        className="mfa"
        onSubmit={(event) => {
          event.preventDefault();
          if (code && !sending) void send();
        }}
      >
        {errorMessage !== null && (
          <p className="alert-line" role="alert">
            {'😢 '}
            {t(errorKey(errorMessage))}
          </p>
        )}
        <label htmlFor="otp-code">{t(`modal.otp-auth.${lower}-text`)}</label>
        <input
          id="otp-code"
          ref={input}
          type="text"
          inputMode="numeric"
          autoComplete="one-time-code"
          spellCheck={false}
          placeholder={t('modal.otp-auth.input-placeholder')}
          value={code}
          onChange={(event) => setCode(event.target.value)}
        />
        <p className="help">
          {t('modal.otp-auth.help')}{' '}
          <button
            type="button"
            className="link"
            onClick={() => void openSupportMailOrSay()}
          >
            {t('modal.otp-auth.contact')}
          </button>
        </p>
        <div className="modal-footer">
          <button type="button" className="plain" onClick={dismiss}>
            {t('global.form.cancel')}
          </button>
          <button type="submit" className="primary" disabled={!code || sending}>
            {sending ? t('common.button.loading') : t('global.form.validate')}
          </button>
        </div>
      </form>
    </Modal>
  );
}
