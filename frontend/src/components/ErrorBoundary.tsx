// Contains a screen's drawing failure. A lost session ("user_not_authenticated") resets the
// sign-in state once and goes to "/login"; anything else shows a short error in place.
import { Component, type ErrorInfo, type ReactNode, useEffect, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { useNavigate } from 'react-router';
import { authReset } from '../bridge/commands';
import { createLogger } from '../bridge/logger';
import { errorKey } from '../i18n/errors';

export function failureMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error && typeof error === 'object' && 'message' in error) return String(error.message);
  return String(error);
}

interface State {
  error: unknown;
  failed: boolean;
}

class Boundary extends Component<{ children: ReactNode; fallback: (error: unknown) => ReactNode }, State> {
  override state: State = { error: undefined, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo) {
    // The error kind writes nothing to the native log; the console keeps it for developers.
    createLogger('error', 'ErrorBoundary')({ error, info });
    console.error('ErrorBoundary', error, info.componentStack);
  }

  override render() {
    return this.state.failed ? this.props.fallback(this.state.error) : this.props.children;
  }
}

function BackToLogin() {
  const navigate = useNavigate();
  const done = useRef(false);
  useEffect(() => {
    if (done.current) return;
    done.current = true;
    authReset()
      .catch((error: unknown) => console.warn('auth_reset failed', error))
      .finally(() => navigate('/login', { replace: true }));
  }, [navigate]);
  return null;
}

function Failure({ error }: { error: unknown }) {
  const { t } = useTranslation();
  const message = failureMessage(error);
  if (message.includes('user_not_authenticated')) return <BackToLogin />;
  return (
    <div className="screen-error" role="alert">
      <h2>{t('global.error.other')}</h2>
      <p>{t(errorKey(message))}</p>
    </div>
  );
}

export function ErrorBoundary({ children }: { children: ReactNode }) {
  return <Boundary fallback={(error) => <Failure error={error} />}>{children}</Boundary>;
}
