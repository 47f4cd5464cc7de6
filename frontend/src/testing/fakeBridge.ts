// A stand-in for window.__TESSARY__: answers commands from a table of handlers, records every
// call and lets a test send events.
import type { TessaryBridge } from '../bridge/invoke';
import { useNotices } from '../state/notices';

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  calls: { command: string; args: Record<string, unknown> }[];
  handlers: Record<string, Handler>;
  emit(event: string, payload: unknown): void;
  called(command: string): Record<string, unknown>[];
}

// Handlers return a value, a promise, or throw a string (the native rejection).
export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const fake: FakeBridge = {
    calls: [],
    handlers: {
      'plugin:log|log': () => null,
      set_translations: () => null,
      read_env_variable: () => 'Failed',
      system_info: () => ({ osType: 'Linux', osVersion: '6.1', appName: 'Tessary Drive', appVersion: '1.2.0', platform: 'linux' }),
      store_get: () => '1.2.0',
      store_set: () => null,
      store_entries: () => ({}),
      auth_check: () => ({ signedIn: false }),
      get_profile: () => ({ avatar: null, sname: 'Doe', fname: 'Jane' }),
      sync_control_start: () => null,
      sync_control_stop: () => null,
      sync_state: () => ({ boxes: {}, errorCount: 0 }),
      get_boxes_page: () => ({ data: [], pagination: { per_page: 20 } }),
      remove_install_notice: () => null,
      sync_update_boxes_state: () => null,
      sync_subscribe_synced_boxes: () => null,
      sync_error_rows: () => ({}),
      set_reset_shortcut: () => ({ registered: false }),
      autostart_get: () => ({ enabled: false }),
      autostart_set: () => null,
      auth_reset: () => null,
      copy_text: () => null,
      open_log_folder: () => null,
      open_box_folder: () => null,
      open_platform_page: () => null,
      open_support_mail: () => null,
      ...handlers,
    },
    emit(event, payload) {
      for (const listener of listeners.get(event) ?? []) listener(payload);
    },
    called(command) {
      return fake.calls.filter((c) => c.command === command).map((c) => c.args);
    },
  };
  const bridge: TessaryBridge = {
    invoke(command, args) {
      fake.calls.push({ command, args });
      const handler = fake.handlers[command];
      if (!handler) return Promise.reject(`command ${command} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return () => set.delete(handler);
    },
  };
  window.__TESSARY__ = bridge;
  // A notice of an earlier test does not show in this one.
  useNotices.setState({ current: null });
  return fake;
}
