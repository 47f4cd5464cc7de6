// The guard of the signed-in screens: runs the sign-in check each time it is built, shows the
// login screen's waiting form meanwhile, and leaves for "/login" whenever the session ends.
import { type ReactNode, useEffect, useState } from 'react';
import { useLocation, useNavigate } from 'react-router';
import { authCheck } from '../bridge/commands';
import { createLogger, logContext } from '../bridge/logger';
import { Login } from '../screens/login/Login';
import { useAuth } from '../state/auth';

export function RequireAuth({ children }: { children: ReactNode }) {
  const navigate = useNavigate();
  const location = useLocation();
  const [checked, setChecked] = useState(false);
  const signedIn = useAuth((state) => state.signedIn);
  const setSignedIn = useAuth((state) => state.setSignedIn);

  useEffect(() => {
    let live = true;
    authCheck()
      .then(
        (answer) => answer.signedIn,
        (error: unknown) => {
          createLogger('warn', 'RequireAuth', logContext('RequireAuth'))(error);
          return false;
        },
      )
      .then((ok) => {
        if (!live) return;
        setSignedIn(ok);
        if (ok) setChecked(true);
        else navigate('/login', { replace: true, state: { from: location } });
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
