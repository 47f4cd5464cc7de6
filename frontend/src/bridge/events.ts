// One typed listener per event the native side sends to the page.
import type { SyncSnapshot } from './commands';
import { listen } from './invoke';

export function onSyncState(handler: (state: SyncSnapshot) => void): () => void {
  return listen<SyncSnapshot>('sync://state', handler);
}

export function onAuthState(handler: (state: { signedIn: boolean }) => void): () => void {
  return listen<{ signedIn: boolean }>('auth://state', handler);
}

export function onLog(handler: (entry: { message: string; level: number }) => void): () => void {
  return listen('log://log', handler);
}

export function onMqttEvent(handler: (line: string) => void): () => void {
  return listen<string>('mqtt://event', handler);
}

// The global reset shortcut was pressed (desktop only).
export function onResetShortcut(handler: () => void): () => void {
  return listen('shortcut://reset-and-quit', () => handler());
}

// The desktop asks the page to show a screen (a click on a notification): {"path": "/sync-errors"}.
export function onNavigate(handler: (request: { path?: unknown }) => void): () => void {
  return listen<{ path?: unknown }>('app://navigate', (payload) => handler(payload ?? {}));
}
