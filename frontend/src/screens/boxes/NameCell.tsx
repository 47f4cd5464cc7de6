// Box icon in the sphere's colour with its status badge, the sphere name, when it was last
// synchronised and, while a pass runs, how far it got.
import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { BoxIcon } from '../../components/icons';
import { readableOnWhite } from '../../components/readableColour';
import { StatusBadge } from '../../components/StatusBadge';
import { formatBytes } from '../../i18n/bytes';
import type { BoxRow } from '../../state/boxes';
import { useSyncState } from '../../state/syncState';
import { sameRow } from './sameRow';

export const NameCell = memo(function NameCell({ row }: { row: BoxRow }) {
  const { t, i18n } = useTranslation();
  // Only what is drawn: a box getting its first state, or a field drawn elsewhere changing,
  // draws nothing again.
  const { status, updatedAt, filesDone, filesTotal, bytesDone, bytesTotal } = useSyncState(
    useShallow((state) => {
      const box = state.boxes[row.externalId];
      const progress = box?.status === 1 ? box.progress : null;
      return {
        status: box?.status ?? 0,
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
        <StatusBadge status={status} />
      </span>
      <span className="name-lines">
        <span className="box-name" style={{ color: readableOnWhite(row.colorThemeHexa) }}>
          {row.name}
        </span>
        {status !== 0 && updatedAt !== 0 && (
          <span className="sync-time">{t('boxes.cells.name.sync-time', { date: new Date(updatedAt) })}</span>
        )}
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
