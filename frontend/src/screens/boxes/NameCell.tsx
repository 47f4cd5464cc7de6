// Box icon in the sphere's colour with its status badge, the sphere name, when it was last
// synchronised and, while a pass, a change of how the box keeps its files or a fetch of opened
// files runs, how far it got.
import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { BoxIcon } from '../../components/icons';
import { readableOnWhite } from '../../components/readableColour';
import { StatusBadge, type Waiting } from '../../components/StatusBadge';
import type { BoxSyncState } from '../../bridge/commands';
import { formatBytes } from '../../i18n/bytes';
import type { BoxRow } from '../../state/boxes';
import { useStorageActions, type StorageAction } from '../../state/storageActions';
import { useSyncState } from '../../state/syncState';
import { sameRow } from './sameRow';

// What a box taking part waits for, if anything: the user's pause (no pass starts, so no
// spinner may turn), or its next pass for local changes not sent yet (not "synchronized").
export function waitingFor(box: BoxSyncState | undefined, paused: boolean): Waiting | null {
  if (!box || box.status === 0) return null;
  if (paused && (box.status === 1 || box.dirty)) return box.dirty && box.status !== 1 ? 'paused-changes' : 'paused';
  if (box.status === 2 && box.dirty) return 'changes';
  return null;
}

// The progress a row shows. A pass's stops with the user's pause (it waits); the engine sends
// progress outside a pass only for work the user asked for (a storage switch, opened files).
function shownProgress(box: BoxSyncState | undefined, paused: boolean, action: StorageAction | undefined) {
  if (!box?.progress || box.status === 0) return null;
  if (box.status === 1 && paused && !action) return null;
  return box.progress;
}

function actionText(action: StorageAction): string {
  if (action.kind === 'freeUp') return 'boxes.cells.name.freeing-up';
  return action.to === 'full' ? 'boxes.cells.name.switching-full' : 'boxes.cells.name.switching-on-demand';
}

const waitingText: Record<Waiting, string> = {
  paused: 'boxes.cells.name.paused',
  'paused-changes': 'boxes.cells.name.paused-waiting',
  changes: 'boxes.cells.name.pending',
};

export const NameCell = memo(function NameCell({ row }: { row: BoxRow }) {
  const { t, i18n } = useTranslation();
  const action = useStorageActions((state) => state.running[row.externalId]);
  // Only what is drawn: a box getting its first state, or a field drawn elsewhere changing,
  // draws nothing again.
  const { status, waiting, updatedAt, filesDone, filesTotal, bytesDone, bytesTotal } = useSyncState(
    useShallow((state) => {
      const box = state.boxes[row.externalId];
      const progress = shownProgress(box, state.paused ?? false, action);
      return {
        status: box?.status ?? 0,
        waiting: waitingFor(box, state.paused ?? false),
        updatedAt: box?.updatedAt ?? 0,
        filesDone: progress?.filesDone,
        filesTotal: progress?.filesTotal,
        bytesDone: progress?.bytesDone,
        bytesTotal: progress?.bytesTotal,
      };
    }),
  );
  return (
    <div className="name-cell">
      <span className="box-icon">
        <BoxIcon color={row.colorThemeHexa || undefined} />
        <StatusBadge status={status} waiting={waiting} />
      </span>
      <span className="name-lines">
        <span className="box-name" style={{ color: readableOnWhite(row.colorThemeHexa) }}>
          {row.name}
        </span>
        {waiting !== null && <span className={`sync-waiting sync-waiting-${waiting}`}>{t(waitingText[waiting])}</span>}
        {status !== 0 && updatedAt !== 0 && (
          <span className="sync-time">{t('boxes.cells.name.sync-time', { date: new Date(updatedAt) })}</span>
        )}
        {action && filesDone === undefined && <span className="sync-progress">{t(actionText(action))}</span>}
        {filesDone !== undefined && (
          <span className="sync-progress">
            {t('boxes.cells.name.progress', {
              filesDone,
              filesTotal,
              bytesDone: formatBytes(bytesDone ?? 0, i18n.language),
              bytesTotal: formatBytes(bytesTotal ?? 0, i18n.language),
            })}
          </span>
        )}
      </span>
    </div>
  );
}, sameRow);
