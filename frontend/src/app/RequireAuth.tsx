// The guard of the signed-in screens: runs the sign-in check each time it is built, shows the
// login screen's waiting form meanwhile, and leaves for "/login" whenever the session ends.
import { type ReactNode, useEffect, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { authCheck } from '../bridge/commands';
import { createLogger, logContext } from '../bridge/logger';
import { failureMessage } from '../components/ErrorBoundary';
import { errorKey } from '../i18n/errors';
import { useTranslation } from 'react-i18next';
import { Login } from '../screens/login/Login';
import { useAuth } from '../state/auth';

export function RequireAuth({ children }: { children: ReactNode }) {
  const navigate = useNavigate();
  const { i18n } = useTranslation();
  const location = useLocation();
  const [checked, setChecked] = useState(false);
  const signedIn = useAuth((state) => state.signedIn);
  const setSignedIn = useAuth((state) => state.setSignedIn);
  const noteCredentialStore = useAuth((state) => state.noteCredentialStore);

  useEffect(() => {
    let live = true;
    let failure: string | undefined;
    authCheck()
      .then(
        (answer) => {
          noteCredentialStore(answer.credentialStore);
          return answer.signedIn;
        },
        (error: unknown) => {
          createLogger('warn', 'RequireAuth', logContext('RequireAuth'))(error);
          // Only a failure the catalogue words is worth showing on the login screen.
          const message = failureMessage(error);
          if (i18n.exists(errorKey(message))) failure = message;
          return false;
        },
      )
      .then((ok) => {
        if (!live) return;
        setSignedIn(ok);
        if (ok) setChecked(true);
        // A check that could not be made says why on the login screen.
        else navigate('/login', { replace: true, state: { from: location, ...(failure ? { failure } : {}) } });
      });
    return () => {
      live = false;
    };
    // Once per display of the guard: arriving from "/login" builds it anew.
  }, []);

  // A session that ends while the screens are shown (log-off elsewhere, expiry) ends here.
  useEffect(() => {
    if (checked && signedIn === false) navigate('/login', { replace: true });
  }, [checked, signedIn, navigate]);

  return checked ? <>{children}</> : <Login waiting />;
}
