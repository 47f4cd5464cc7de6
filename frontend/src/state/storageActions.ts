// Switching how a box keeps its files, and freeing up its space. The engine runs either on the
// box's lane and answers only once it ended (a switch to "full" downloads every file first), so
// the page keeps which box has one running: the row shows it and the menu offers no other
// meanwhile, across closings of the menu.
import { create } from 'zustand';
import { syncFreeUpSpace, syncSetBoxStorage, type BoxStorage } from '../bridge/commands';
import { createLogger, logContext } from '../bridge/logger';
import { formatBytes } from '../i18n/bytes';
import { useNotices } from './notices';

export type StorageAction = { kind: 'switch'; to: BoxStorage } | { kind: 'freeUp' };

interface StorageActionStore {
  running: Record<string, StorageAction>;
}

export const useStorageActions = create<StorageActionStore>()(() => ({ running: {} }));

function setRunning(externalId: string, action: StorageAction | null) {
  useStorageActions.setState((state) => {
    const running = { ...state.running };
    if (action) running[externalId] = action;
    else delete running[externalId];
    return { running };
  });
}

// The command's rejection is a message meant for the user (CommandError carries it).
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

async function run<T>(
  externalId: string,
  action: StorageAction,
  label: string,
  call: () => Promise<T>,
  failedKey: string,
): Promise<T | undefined> {
  // A second click that reached here before the menu drew its disabled items.
  if (useStorageActions.getState().running[externalId]) return undefined;
  const context = logContext('RowMenu', externalId);
  createLogger('info', 'RowMenu', context)(label, { externalId, ...action });
  setRunning(externalId, action);
  try {
    return await call();
  } catch (error) {
    createLogger('warn', label, context)(error);
    useNotices.getState().show(failedKey, 'warn', { message: messageOf(error) });
    return undefined;
  } finally {
    setRunning(externalId, null);
  }
}

export async function switchStorage(externalId: string, to: BoxStorage): Promise<void> {
  const failedKey = to === 'full' ? 'notice.storage-failed.full' : 'notice.storage-failed.on-demand';
  await run(externalId, { kind: 'switch', to }, 'SET STORAGE', () => syncSetBoxStorage(externalId, to), failedKey);
}

// `language` words the freed size as the page does ("1.5 MB", "1,5 Mo").
export async function freeUpSpace(externalId: string, language: string): Promise<void> {
  const answer = await run(externalId, { kind: 'freeUp' }, 'FREE UP SPACE', () => syncFreeUpSpace(externalId), 'notice.free-up-failed');
  if (answer) useNotices.getState().show('notice.space-freed', 'info', { size: formatBytes(answer.freedBytes, language) });
}
