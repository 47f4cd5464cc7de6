// Opening a folder, a mail or a page through the desktop. When nothing could open it the
// command rejects; the user then gets a short notice instead of a click that does nothing.
import { openBoxFolder, openLogFolder, openPlatformPage, openSupportMail } from '../bridge/commands';
import { createLogger } from '../bridge/logger';
import { useNotices } from './notices';

function reportTo(label: string, noticeKey: string) {
  return (error: unknown) => {
    createLogger('warn', label)(error);
    useNotices.getState().show(noticeKey);
  };
}

export function openFolderOrSay(subPath?: string): Promise<void> {
  return openBoxFolder(subPath).then(() => undefined, reportTo('openPathOnExplorer', 'notice.open-failed.folder'));
}

export function openLogFolderOrSay(): Promise<void> {
  return openLogFolder().then(() => undefined, reportTo('openLogFolder', 'notice.open-failed.folder'));
}

export function openSupportMailOrSay(): Promise<void> {
  return openSupportMail().then(() => undefined, reportTo('openSupportMail', 'notice.open-failed.mail'));
}

export function openPlatformPageOrSay(path: string): Promise<void> {
  return openPlatformPage(path).then(() => undefined, reportTo('openPlatformPage', 'notice.open-failed.page'));
}
