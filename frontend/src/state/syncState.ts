// The engine's box states and error count, fed by "sync://state" while the layout is shown.
import { create } from 'zustand';
import { boxStorage, type BoxSyncState, type PassProgress, type SyncSnapshot } from '../bridge/commands';

interface SyncStore extends SyncSnapshot {
  replace(snapshot: SyncSnapshot): void;
}

function sameProgress(a: PassProgress | null, b: PassProgress | null): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  return a.filesDone === b.filesDone && a.filesTotal === b.filesTotal && a.bytesDone === b.bytesDone && a.bytesTotal === b.bytesTotal;
}

function sameBox(a: BoxSyncState, b: BoxSyncState): boolean {
  return (
    a.name === b.name &&
    a.status === b.status &&
    a.mode === b.mode &&
    a.dirty === b.dirty &&
    a.updatedAt === b.updatedAt &&
    boxStorage(a) === boxStorage(b) &&
    sameProgress(a.progress ?? null, b.progress ?? null)
  );
}

// An event carries every box; boxes that did not change keep their object, so a row that
// watches one box draws again only when that box changed.
function share(previous: Record<string, BoxSyncState>, next: Record<string, BoxSyncState>): Record<string, BoxSyncState> {
  const shared: Record<string, BoxSyncState> = {};
  for (const [id, box] of Object.entries(next)) {
    const before = previous[id];
    shared[id] = before && sameBox(before, box) ? before : box;
  }
  return shared;
}

export const useSyncState = create<SyncStore>()((setState, getState) => ({
  boxes: {},
  errorCount: 0,
  paused: false,
  replace: (snapshot) =>
    setState({
      boxes: share(getState().boxes, snapshot.boxes ?? {}),
      errorCount: snapshot.errorCount ?? 0,
      paused: snapshot.paused ?? false,
    }),
}));
