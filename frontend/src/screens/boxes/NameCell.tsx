// Box icon in the sphere's colour with its status badge, the sphere name, when it was last
// synchronised and, while a pass runs, how far it got.
import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { BoxIcon } from '../../components/icons';
import { readableOnWhite } from '../../components/readableColour';
import { StatusBadge } from '../../components/StatusBadge';
import { formatBytes } from '../../i18n/bytes';
import type { BoxRow } from '../../state/boxes';
import { useSyncState } from '../../state/syncState';

export const NameCell = memo(function NameCell({ row }: { row: BoxRow }) {
  const { t, i18n } = useTranslation();
  const box = useSyncState((state) => state.boxes[row.externalId]);
  const status = box?.status ?? 0;
  const progress = status === 1 ? box?.progress : null;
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
        {status !== 0 && box && box.updatedAt !== 0 && (
          <span className="sync-time">{t('boxes.cells.name.sync-time', { date: new Date(box.updatedAt) })}</span>
        )}
        {progress && (
          <span className="sync-progress">
            {t('boxes.cells.name.progress', {
              filesDone: progress.filesDone,
              filesTotal: progress.filesTotal,
              bytesDone: formatBytes(progress.bytesDone, i18n.language),
              bytesTotal: formatBytes(progress.bytesTotal, i18n.language),
            })}
          </span>
        )}
      </span>
    </div>
  );
});
