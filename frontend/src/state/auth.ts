// The page's view of the sign-in state, which the native side owns: whether someone is signed
// in, kept current by "auth://state", and whether the sign-in could be kept in the keyring.
import { create } from 'zustand';
import type { CredentialStoreState } from '../bridge/commands';

interface AuthStore {
  // null until the first check or event.
  signedIn: boolean | null;
  // "unavailable" is told once: closing the notice keeps it closed for this page's life.
  credentialStore: CredentialStoreState | null;
  credentialNoticeClosed: boolean;
  setSignedIn(signedIn: boolean): void;
  // From a sign-in, a second factor or a check; answers without the member change nothing. An
  // "unavailable" stays for the page's life: a later check that reads the store again does not
  // make the sign-in that could not be kept a kept one.
  noteCredentialStore(state: CredentialStoreState | undefined): void;
  closeCredentialNotice(): void;
}

export const useAuth = create<AuthStore>()((setState) => ({
  signedIn: null,
  credentialStore: null,
  credentialNoticeClosed: false,
  setSignedIn: (signedIn) => setState({ signedIn }),
  noteCredentialStore: (state) => {
    if (state === 'unavailable') setState({ credentialStore: state });
    else if (state === 'ok') setState((current) => (current.credentialStore === 'unavailable' ? {} : { credentialStore: state }));
  },
  closeCredentialNotice: () => setState({ credentialNoticeClosed: true }),
}));
