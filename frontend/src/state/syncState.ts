// The engine's box states and error count, fed by "sync://state" while the layout is shown.
import { create } from 'zustand';
import type { SyncSnapshot } from '../bridge/commands';

interface SyncStore extends SyncSnapshot {
  replace(snapshot: SyncSnapshot): void;
}

export const useSyncState = create<SyncStore>()((setState) => ({
  boxes: {},
  errorCount: 0,
  paused: false,
  replace: (snapshot) =>
    setState({ boxes: snapshot.boxes ?? {}, errorCount: snapshot.errorCount ?? 0, paused: snapshot.paused ?? false }),
}));
