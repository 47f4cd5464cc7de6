// Short notices the page shows for a moment (a folder that no program opened, a copy done),
// one at a time: a new one replaces the one shown.
import { create } from 'zustand';

export interface ShortNotice {
  // Catalogue key of the text.
  key: string;
  kind: 'info' | 'warn';
  values?: Record<string, string>;
  // Tells two equal notices in a row apart, so the second one is announced again.
  serial: number;
}

interface NoticeStore {
  current: ShortNotice | null;
  show(key: string, kind?: ShortNotice['kind'], values?: Record<string, string>): void;
  clear(): void;
}

let serial = 0;

export const useNotices = create<NoticeStore>()((setState) => ({
  current: null,
  show: (key, kind = 'warn', values) => setState({ current: { key, kind, serial: ++serial, ...(values ? { values } : {}) } }),
  clear: () => setState({ current: null }),
}));
