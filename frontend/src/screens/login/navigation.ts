import type { Location } from 'react-router';
import type { MfaType } from '../../bridge/commands';

// What the login screens carry in the history entry: where to go after signing in, the
// screen behind a modal and the second factor's kind and token.
export interface NavigationState {
  from?: { pathname: string };
  backgroundLocation?: Location;
  mfaType?: MfaType;
  token?: string;
  // Why the guard could not check the session (a failure message).
  failure?: string;
}

export function targetAfterSignIn(state: unknown): string {
  const from = (state as NavigationState | null)?.from?.pathname;
  return from && from !== '/login' ? from : '/';
}
