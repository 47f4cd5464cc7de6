import type { i18n as I18n } from 'i18next';
import { readEnvVariable, setTranslations } from '../bridge/commands';

const trayKeys = ['open-drive', 'open-website', 'quit'] as const;

// The host shown in "Go to {{host}}": the platform's, as named by API_BASE_URL.
export async function platformHost(): Promise<string> {
  const base = await readEnvVariable('API_BASE_URL');
  try {
    return new URL(base).hostname;
  } catch {
    console.warn('API_BASE_URL is not a URL', base);
    return '';
  }
}

// The status line and the pause item: sent as written, "{{count}}" and the plural forms
// included, since the native side fills in the count each time the status changes.
const statusKeys = [
  'status-up-to-date',
  'status-syncing_one',
  'status-syncing_other',
  'status-errors_one',
  'status-errors_other',
  'status-paused',
  'status-offline',
  'pause',
  'resume',
] as const;

// The tray labels of the current language: the three item labels with their values filled
// in, and the status texts as written (French falls back to English key by key).
export function trayLabels(i18n: I18n, host: string): Record<string, string> {
  const group = i18n.t('system-tray', { returnObjects: true, host }) as unknown;
  const labels: Record<string, string> = {};
  if (group && typeof group === 'object') {
    for (const key of trayKeys) {
      const value = (group as Record<string, unknown>)[key];
      if (typeof value === 'string') labels[key] = value;
    }
  }
  for (const key of statusKeys) {
    const value: unknown =
      i18n.getResource(i18n.language, 'translation', `system-tray.${key}`) ??
      i18n.getResource('en', 'translation', `system-tray.${key}`);
    if (typeof value === 'string') labels[key] = value;
  }
  return labels;
}

// The desktop notification of new sync errors; the native side fills in {{count}} and {{box}}
// itself, so they travel as placeholders.
const notificationKeys = {
  'sync-errors-notification-title': 'sync-errors.notification.title',
  'sync-errors-notification-body': 'sync-errors.notification.body',
} as const;

export function notificationLabels(i18n: I18n): Record<string, string> {
  const labels: Record<string, string> = {};
  for (const [native, key] of Object.entries(notificationKeys)) {
    if (!i18n.exists(key)) continue;
    labels[native] = i18n.t(key, { count: '{{count}}', box: '{{box}}' } as Record<string, string>);
  }
  return labels;
}

// English needs nothing: the native side already has its own English labels.
export async function sendTrayLabels(i18n: I18n): Promise<void> {
  if (i18n.language === 'en') return;
  setTranslations({ ...trayLabels(i18n, await platformHost()), ...notificationLabels(i18n) });
}
