// The interface's preferences, mirrored in the ".ui" store file.
import { create } from 'zustand';
import { storeEntries, storeSet } from '../bridge/commands';

export interface Preferences {
  onboarding: { closedInset: boolean };
  sorting: { id: string; desc: boolean }[];
}

export const defaultPreferences: Preferences = { onboarding: { closedInset: false }, sorting: [] };

interface PreferenceStore extends Preferences {
  // Whether ".ui" has been read (or failed to be) since the layout appeared.
  loaded: boolean;
  // Replaces the state with the file's entries (a missing key reads as its default).
  load(): Promise<void>;
  set<K extends keyof Preferences>(key: K, value: Preferences[K]): Promise<void>;
}

export const usePreferences = create<PreferenceStore>()((setState) => ({
  ...defaultPreferences,
  loaded: false,
  async load() {
    try {
      const entries = await storeEntries('.ui');
      setState({ ...defaultPreferences, ...pick(entries) });
    } finally {
      setState({ loaded: true });
    }
  },
  async set(key, value) {
    setState({ [key]: value } as Partial<Preferences>);
    await storeSet('.ui', key, value);
  },
}));

function pick(entries: Record<string, unknown>): Partial<Preferences> {
  const known: Partial<Preferences> = {};
  const onboarding = entries.onboarding as Preferences['onboarding'] | undefined;
  if (onboarding && typeof onboarding.closedInset === 'boolean') known.onboarding = onboarding;
  // At most one sorting entry is kept.
  if (Array.isArray(entries.sorting)) known.sorting = (entries.sorting as Preferences['sorting']).slice(0, 1);
  return known;
}
