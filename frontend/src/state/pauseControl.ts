// Pausing and resuming all synchronisation from the window (the header's notice, the profile
// menu). The state itself comes back with the next "sync://state".
import { useCallback, useState } from 'react';
import { syncPause, syncResume } from '../bridge/commands';
import { createLogger, logContext } from '../bridge/logger';
import { failureMessage } from '../components/ErrorBoundary';

export function usePauseControl(initiator: 'Header' | 'ProfileItem' = 'Header') {
  const [failure, setFailure] = useState<string | null>(null);
  const run = useCallback(async (label: string, command: () => Promise<null>) => {
    setFailure(null);
    try {
      await command();
      return true;
    } catch (error) {
      createLogger('warn', label, logContext(initiator))(error);
      setFailure(failureMessage(error));
      return false;
    }
  }, [initiator]);
  return {
    failure,
    pause: useCallback(() => run('pauseSync', syncPause), [run]),
    resume: useCallback(() => run('resumeSync', syncResume), [run]),
  };
}
