// The login screen at "/login"; without its form (waiting) while the guard checks the session.
import { zodResolver } from '@hookform/resolvers/zod';
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { useForm } from 'react-hook-form';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { z } from 'zod';
import illustration from '../../assets/illustration.svg';
import logo from '../../assets/logo.svg';
import { authSignIn } from '../../bridge/commands';
import { createLogger } from '../../bridge/logger';
import { failureMessage } from '../../components/ErrorBoundary';
import { Spinner } from '../../components/Spinner';
import { errorKey } from '../../i18n/errors';
import { useAuth } from '../../state/auth';
import { openPlatformPageOrSay } from '../../state/openers';
import { useSystemInfo } from '../../state/queries';
import { FloatingField } from './FloatingField';
import { type NavigationState, targetAfterSignIn } from './navigation';

const schema = z.object({
  signinLogin: z.string().min(1, 'global.error.required'),
  signinPassword: z.string().min(1, 'global.error.required'),
});
type LoginValues = z.infer<typeof schema>;

function openPage(path: string) {
  void openPlatformPageOrSay(path);
}

function LoginForm() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const queryClient = useQueryClient();
  const [submitting, setSubmitting] = useState(false);
  // The guard hands over why it could not check the session, if it could not.
  const [errorMessage, setErrorMessage] = useState<string | null>(
    () => (location.state as NavigationState | null)?.failure ?? null,
  );
  const { register, handleSubmit, watch, formState, setFocus } = useForm<LoginValues>({
    resolver: zodResolver(schema),
    mode: 'onChange',
    defaultValues: { signinLogin: '', signinPassword: '' },
  });
  const [login, password] = watch(['signinLogin', 'signinPassword']);
  // Typing goes into the form as soon as it shows (after log-off, after a failed attempt: then
  // into the password), unless a modal over the screen has the keyboard.
  const overModal = location.pathname !== '/login';
  useEffect(() => {
    if (submitting || overModal) return;
    setFocus(errorMessage !== null && login ? 'signinPassword' : 'signinLogin');
    // When the form (re)appears, and on each new failure (an answer may come before the
    // spinner was ever drawn).
  }, [submitting, overModal, errorMessage]);

  const submit = async ({ signinLogin, signinPassword }: LoginValues) => {
    setSubmitting(true);
    setErrorMessage(null);
    createLogger('info', 'handlePostSubmit')(`user: ${signinLogin}`);
    try {
      const answer = await authSignIn(signinLogin, signinPassword);
      setSubmitting(false);
      if (answer.status === 'second_factor') {
        createLogger('info', 'MFA - navigate to OTP modal')({ mfaType: answer.mfaType });
        const state: NavigationState = {
          ...(location.state as NavigationState | null),
          backgroundLocation: location,
          mfaType: answer.mfaType,
          token: answer.token,
        };
        navigate('/modal/otp_auth', { state });
        return;
      }
      useAuth.getState().noteCredentialStore(answer.credentialStore);
      // Nothing of an earlier user may show.
      queryClient.removeQueries({ queryKey: ['profile'] });
      queryClient.removeQueries({ queryKey: ['boxes'] });
      navigate(targetAfterSignIn(location.state), { replace: true });
    } catch (error) {
      setErrorMessage(failureMessage(error));
      setSubmitting(false);
    }
  };

  if (submitting) return <Spinner label={t('common.button.loading')} />;
  const fieldError = (name: keyof LoginValues) => {
    const message = formState.errors[name]?.message;
    return message ? t(message) : undefined;
  };
  return (
    <>
      <form className="login-form" onSubmit={handleSubmit(submit)} noValidate>
        <FloatingField
          id="signinLogin"
          label={t('auth.form.id-or-email')}
          type="text"
          autoComplete="username"
          spellCheck={false}
          filled={login.length > 0}
          error={fieldError('signinLogin')}
          {...register('signinLogin')}
        />
        <FloatingField
          id="signinPassword"
          label={t('auth.form.password')}
          type="password"
          autoComplete="current-password"
          filled={password.length > 0}
          error={fieldError('signinPassword')}
          {...register('signinPassword')}
        />
        <button type="button" className="link forgotten" onClick={() => openPage('/iforgotmypasswd')}>
          {t('auth.form.forgotten-password')}
        </button>
        {errorMessage !== null && (
          <p className="failure-line" role="alert">
            {t(errorKey(errorMessage))}
          </p>
        )}
        <button type="submit" className="primary" disabled={!login || !password}>
          {t('global.form.sign-in')}
        </button>
      </form>
      <div className="separator">
        <span>{t('auth.no-account')}</span>
      </div>
      <button type="button" className="link sign-up" onClick={() => openPage('/signup')}>
        {t('auth.sign-in')}
      </button>
    </>
  );
}

// One log line once the login form is first on screen (after the next frame): the start-up
// measurements and the desktop smoke test read it.
let paintAnnounced = false;
function useAnnouncePaint(shown: boolean) {
  useEffect(() => {
    if (!shown || paintAnnounced) return;
    paintAnnounced = true;
    requestAnimationFrame(() => setTimeout(() => createLogger('info', 'Login')('screen painted'), 0));
  }, [shown]);
}

export function Login({ waiting = false }: { waiting?: boolean }) {
  const { t } = useTranslation();
  const info = useSystemInfo();
  useAnnouncePaint(!waiting);
  return (
    <main className="login">
      <section className="login-column">
        <img className="login-logo" src={logo} alt={t('auth.logo-alt')} width={56} height={56} />
        <div className="login-body">
          {waiting ? <Spinner label={t('common.button.loading')} /> : <LoginForm />}
        </div>
        <footer className="login-footer">
          {info.data ? `${info.data.appName} | ${info.data.appVersion}` : '\u00a0'}
        </footer>
      </section>
      <aside className="login-illustration">
        <img src={illustration} alt={t('auth.illustration-alt')} />
      </aside>
    </main>
  );
}
