// Runs the engine's control while the signed-in layout is shown and mirrors its state in the
// page. Draws nothing.
import { useEffect } from 'react';
import { syncControlStart, syncControlStop, syncState } from '../bridge/commands';
import { onSyncState } from '../bridge/events';
import { createLogger, logContext } from '../bridge/logger';
import { useSyncState } from '../state/syncState';

export function SyncControl() {
  const replace = useSyncState((state) => state.replace);
  useEffect(() => {
    const context = logContext('SyncControl');
    const unlisten = onSyncState(replace);
    syncControlStart()
      .then(() => syncState())
      .then(replace)
      .catch((error: unknown) => createLogger('warn', 'SyncControl', context)(error));
    return () => {
      unlisten();
      syncControlStop().catch((error: unknown) => createLogger('warn', 'SyncControl', context)(error));
    };
  }, [replace]);
  return null;
}
