// One box's errors: a main row per entry (icon, name, title) that opens its detail row.
import { Fragment, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { SyncErrorEntry } from '../../bridge/commands';
import { BoxIcon, ChevronIcon, FileKindIcon, fileKind, WarningIcon } from '../../components/icons';
import { readableOnWhite } from '../../components/readableColour';
import type { PlatformBox } from '../../state/boxes';
import { ErrorDetails } from './ErrorDetails';
import { useEntryTexts } from './entryTexts';

// As the header counts them: a held mass deletion is one refused removal per item.
function errorCount(entries: readonly SyncErrorEntry[]): number {
  return entries.reduce((sum, entry) => sum + (entry.entry === 'mass-deletion' ? (entry.values?.count ?? 1) : 1), 0);
}

interface ErrorsTableProps {
  externalId: string;
  box: PlatformBox;
  entries: SyncErrorEntry[];
}

export function ErrorsTable({ externalId, box, entries }: ErrorsTableProps) {
  const { t } = useTranslation();
  const texts = useEntryTexts();
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const colour = box.color_theme?.hexa_links ?? '';
  const toggle = (key: string) =>
    setOpen((before) => {
      const after = new Set(before);
      if (!after.delete(key)) after.add(key);
      return after;
    });
  const closeAll = () => setOpen(new Set());

  return (
    <table className="errors-table" data-box={externalId}>
      <colgroup>
        <col />
        <col className="col-title" />
        <col className="col-expander" />
      </colgroup>
      <thead>
        <tr>
          <th scope="col" className="th-box">
            <span className="errors-box">
              <BoxIcon color={colour || undefined} size={22} />
              <span style={{ color: readableOnWhite(colour) }}>{box.name}</span>
            </span>
          </th>
          <th scope="col" className="th-count">
            <span className="errors-count">
              <WarningIcon />
              {t('sync-errors.table.column-title.error', { count: errorCount(entries) })}
            </span>
          </th>
          <th scope="col" className="th-expander">
            <span className="sr-only">{t('sync-errors.cells.error.on-explorer')}</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {entries.map((entry, index) => {
          // Ids repeat for some kinds ("unknown_exception"): the position tells them apart.
          const key = `${entry.id}#${index}`;
          const isOpen = open.has(key);
          const text = texts(entry);
          const detailId = `error-${externalId}-${index}`;
          return (
            <Fragment key={key}>
              <tr className={`error-row${isOpen ? ' active' : ''}`} onClick={() => toggle(key)}>
                <td className="td-path">
                  {/* The row opens on a click anywhere; the button is its keyboard door. */}
                  <button type="button" className="error-toggle" aria-expanded={isOpen} aria-controls={isOpen ? detailId : undefined}>
                    <span className="file-kind" data-kind={entry.resourceType === 'folder' ? 'folder' : fileKind(entry.ext)}>
                      <FileKindIcon kind={entry.resourceType === 'folder' ? 'folder' : fileKind(entry.ext)} />
                    </span>
                    <span className="error-name">{entry.name || text.highlighted}</span>
                  </button>
                </td>
                <td className="td-title">{text.title}</td>
                <td className="td-expander">
                  <ChevronIcon direction={isOpen ? 'down' : 'right'} />
                </td>
              </tr>
              {isOpen && (
                <tr className="error-detail" id={detailId}>
                  <td colSpan={3}>
                    <ErrorDetails externalId={externalId} box={box} entry={entry} texts={text} onSettled={closeAll} />
                  </td>
                </tr>
              )}
            </Fragment>
          );
        })}
      </tbody>
    </table>
  );
}
