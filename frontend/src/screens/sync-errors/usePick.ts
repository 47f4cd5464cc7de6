// A choice picked in a detail row: runs once per opening of the row, shows its spinner until
// the engine answers, then asks for the entries again and tells the table it settled.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { createLogger, logContext } from '../../bridge/logger';
import { failureMessage } from '../../components/ErrorBoundary';
import { syncErrorsKey } from './useSyncErrors';

export function usePick<T>(externalId: string, onSettled: (result: T) => void) {
  const queryClient = useQueryClient();
  const [started, setStarted] = useState<number | null>(null);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [answer, setAnswer] = useState<T | null>(null);
  const pick = (choiceId: number, values: Record<string, unknown>, run: () => Promise<T>) => {
    if (started !== null) return;
    setStarted(choiceId);
    setRunning(true);
    setFailure(null);
    const context = logContext('ErrorExpandedCell', externalId);
    createLogger('info', 'pickChoice', context)({ externalId, choiceId, ...values });
    // The table moves the focus once the new entries are drawn.
    const refresh = () => queryClient.invalidateQueries({ queryKey: syncErrorsKey });
    run().then(
      async (result) => {
        setRunning(false);
        setAnswer(result);
        await refresh();
        onSettled(result);
      },
      async (error: unknown) => {
        createLogger('warn', 'pickChoice', context)(error);
        setRunning(false);
        setFailure(failureMessage(error));
        await refresh();
      },
    );
  };
  return { started, running, failure, answer, pick };
}
