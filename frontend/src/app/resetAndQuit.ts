import type { TFunction } from 'i18next';
import { resetAndQuit, type ResetAnswer } from '../bridge/commands';
import { createLogger } from '../bridge/logger';

export function resetTexts(t: TFunction) {
  return { title: t('dialog.reset-quit.title'), message: t('dialog.reset-quit.description') };
}

// Asks the native side, which shows its own yes/no dialog where it has one. "ask_in_page"
// means it has none (headless): the caller then shows the page's dialog.
export async function askResetAndQuit(t: TFunction): Promise<ResetAnswer> {
  return resetAndQuit(resetTexts(t));
}

export async function confirmResetAndQuit(t: TFunction): Promise<void> {
  createLogger('info', 'resetAndQuitApp confirmed')();
  await resetAndQuit(resetTexts(t), true);
}

export function cancelResetAndQuit(): void {
  createLogger('info', 'resetAndQuitApp cancelled')();
}
