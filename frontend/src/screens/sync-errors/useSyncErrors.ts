// The rows of the errors screen, grouped by the engine, asked of the engine on display and again whenever a box's
// status or last pass time, or the error count, changes (never on progress alone).
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';
import { syncErrorRows } from '../../bridge/commands';
import { useSyncState } from '../../state/syncState';

export const syncErrorsKey = ['sync-errors'] as const;

export function useSyncErrors() {
  const queryClient = useQueryClient();
  const signature = useSyncState(
    (state) =>
      `${state.errorCount}|${Object.entries(state.boxes)
        .map(([id, box]) => `${id}:${box.status}:${box.updatedAt}`)
        .join(',')}`,
  );
  const first = useRef(true);
  useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    void queryClient.invalidateQueries({ queryKey: syncErrorsKey });
  }, [signature, queryClient]);
  // No deep comparison of a new answer with the last one: at thousands of rows it is a long
  // task of its own on every refetch, and the rows keep their keys anyway.
  return useQuery({ queryKey: syncErrorsKey, queryFn: syncErrorRows, throwOnError: true, structuralSharing: false });
}
