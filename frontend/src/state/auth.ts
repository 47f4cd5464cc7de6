// The page's view of the sign-in state, which the native side owns: whether someone is signed
// in, kept current by "auth://state".
import { create } from 'zustand';

interface AuthStore {
  // null until the first check or event.
  signedIn: boolean | null;
  setSignedIn(signedIn: boolean): void;
}

export const useAuth = create<AuthStore>()((setState) => ({
  signedIn: null,
  setSignedIn: (signedIn) => setState({ signedIn }),
}));
