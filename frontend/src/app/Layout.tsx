// The signed-in frame: header, the sync control and the screen of the current path.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { Outlet } from 'react-router';
import { createLogger } from '../bridge/logger';
import { ErrorBoundary } from '../components/ErrorBoundary';
import { usePreferences } from '../state/preferences';
import { CredentialStoreNotice } from './CredentialStoreNotice';
import { Header } from './Header';
import { ResetDialog } from './ResetDialog';
import { askResetAndQuit, cancelResetAndQuit, confirmResetAndQuit } from './resetAndQuit';
import { SyncControl } from './SyncControl';
import { useNativeNavigation } from './useNativeNavigation';
import { useResetShortcut } from './useResetShortcut';

export function Layout() {
  const { t } = useTranslation();
  const loadPreferences = usePreferences((state) => state.load);
  const [askInPage, setAskInPage] = useState(false);

  useEffect(() => {
    loadPreferences().catch((error: unknown) => createLogger('warn', 'loadPreferences')(error));
  }, [loadPreferences]);

  const reset = useCallback(() => {
    askResetAndQuit(t).then(
      (answer) => answer?.answer === 'ask_in_page' && setAskInPage(true),
      (error: unknown) => createLogger('warn', 'resetAndQuitApp')(error),
    );
  }, [t]);
  useResetShortcut(reset);
  useNativeNavigation();

  const answer = (yes: boolean) => {
    setAskInPage(false);
    if (!yes) return cancelResetAndQuit();
    confirmResetAndQuit(t).catch((error: unknown) => createLogger('warn', 'resetAndQuitApp')(error));
  };

  return (
    <div className="layout">
      <Header />
      <ErrorBoundary>
        <SyncControl />
      </ErrorBoundary>
      {/* Takes the focus when the control the keyboard was on goes away (Resume). */}
      <main className="layout-body" id="layout-body" tabIndex={-1}>
        <CredentialStoreNotice />
        <Outlet />
      </main>
      {askInPage && <ResetDialog onAnswer={answer} />}
    </div>
  );
}
