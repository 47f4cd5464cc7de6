// One box's errors: a main row per entry or group of entries (icon, name, title) that opens
// its detail row. Only the rows in view are drawn: a box may hold thousands of entries.
import { useWindowVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import type { SyncErrorRow } from '../../bridge/commands';
import { BoxIcon, ChevronIcon, FileKindIcon, fileKind, WarningIcon } from '../../components/icons';
import { readableOnWhite } from '../../components/readableColour';
import type { PlatformBox } from '../../state/boxes';
import { ErrorDetails } from './ErrorDetails';
import { useEntryTexts } from './entryTexts';
import { GroupDetails } from './GroupDetails';

// A closed row's height, until the row is measured.
const rowHeight = 45;
// How long after a choice settled the focus follows the rows (the entry leaves with the
// entries asked again, which may come after the answer).
const focusFollowsMs = 4000;

interface ErrorsTableProps {
  externalId: string;
  box: PlatformBox;
  // The engine's rows, in the order they stand.
  rows: SyncErrorRow[];
  // The box's error count as the header shows it.
  count: number;
}

export function ErrorsTable({ externalId, box, rows, count }: ErrorsTableProps) {
  const { t, i18n } = useTranslation();
  const texts = useEntryTexts();
  const [open, setOpen] = useState<ReadonlySet<string>>(new Set());
  const colour = box.color_theme?.hexa_links ?? '';
  const table = useRef<HTMLTableElement>(null);
  const head = useRef<HTMLTableSectionElement>(null);

  // Where the rows start in the page: the tables above grow and shrink as rows open.
  const [scrollMargin, setScrollMargin] = useState(0);
  useLayoutEffect(() => {
    const top = head.current ? head.current.getBoundingClientRect().bottom + window.scrollY : 0;
    if (Math.abs(top - scrollMargin) > 1) setScrollMargin(top);
  });
  const virtualizer = useWindowVirtualizer({
    count: rows.length,
    estimateSize: () => rowHeight,
    overscan: 8,
    scrollMargin,
    getItemKey: (index) => rows[index]?.key ?? index,
    // An element not laid out (yet) keeps the estimate instead of collapsing to nothing.
    measureElement: (element) => element.getBoundingClientRect().height || rowHeight,
  });

  // After a choice: the keyboard stays on this row, or on the one that took its place.
  const focusIntent = useRef<{ key: string; index: number; until: number } | null>(null);
  const [focusTick, setFocusTick] = useState(0);
  useEffect(() => {
    const intent = focusIntent.current;
    if (!intent) return;
    if (Date.now() > intent.until) {
      focusIntent.current = null;
      return;
    }
    const found = rows.findIndex((row) => row.key === intent.key);
    const index = found >= 0 ? found : Math.min(intent.index, rows.length - 1);
    if (index < 0) return;
    virtualizer.scrollToIndex(index, { align: 'auto' });
    const frame = requestAnimationFrame(() =>
      table.current?.querySelector<HTMLElement>(`tbody[data-index="${index}"] .error-toggle`)?.focus(),
    );
    return () => cancelAnimationFrame(frame);
  }, [rows, focusTick]);

  const toggle = (key: string) =>
    setOpen((before) => {
      const after = new Set(before);
      if (!after.delete(key)) after.add(key);
      return after;
    });
  const settled = useCallback((key: string, index: number) => {
    setOpen((before) => {
      const after = new Set(before);
      after.delete(key);
      return after;
    });
    focusIntent.current = { key, index, until: Date.now() + focusFollowsMs };
    setFocusTick((tick) => tick + 1);
  }, []);

  const items = virtualizer.getVirtualItems();
  const first = items[0];
  const last = items[items.length - 1];
  const spaceBefore = first ? first.start - scrollMargin : 0;
  const spaceAfter = last ? virtualizer.getTotalSize() - (last.end - scrollMargin) : 0;

  return (
    <table className="errors-table" data-box={externalId} ref={table}>
      <colgroup>
        <col />
        <col className="col-title" />
        <col className="col-expander" />
      </colgroup>
      <thead ref={head}>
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
              {t('sync-errors.table.column-title.error', { count })}
            </span>
          </th>
          <th scope="col" className="th-expander">
            <span className="sr-only">{t('sync-errors.cells.error.on-explorer')}</span>
          </th>
        </tr>
      </thead>
      {spaceBefore > 0 && <Spacer height={spaceBefore} />}
      {items.map((item) => {
        const row = rows[item.index];
        if (!row) return null;
        const isOpen = open.has(row.key);
        const text = texts(row.entry);
        const detailId = `error-${externalId}-${item.index}`;
        const kind = row.entry.resourceType === 'folder' ? 'folder' : fileKind(row.entry.ext);
        return (
          <tbody key={row.key} data-index={item.index} ref={virtualizer.measureElement}>
            <tr className={`error-row${isOpen ? ' active' : ''}${row.kind === 'group' ? ' error-group' : ''}`} onClick={() => toggle(row.key)}>
              <td className="td-path">
                {/* The row opens on a click anywhere; the button is its keyboard door. */}
                <button type="button" className="error-toggle" aria-expanded={isOpen} aria-controls={isOpen ? detailId : undefined}>
                  <span className="file-kind" data-kind={kind}>
                    <FileKindIcon kind={kind} />
                  </span>
                  <span className="error-name">{rowName(row, text.highlighted, t, i18n.language)}</span>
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
                  {row.kind === 'group' ? (
                    <GroupDetails externalId={externalId} box={box} row={row} texts={text} onSettled={() => settled(row.key, item.index)} />
                  ) : (
                    <ErrorDetails externalId={externalId} box={box} entry={row.entry} texts={text} onSettled={() => settled(row.key, item.index)} />
                  )}
                </td>
              </tr>
            )}
          </tbody>
        );
      })}
      {spaceAfter > 0 && <Spacer height={spaceAfter} />}
    </table>
  );
}

// Stands for the rows out of view, so the page keeps its full height and scroll bar.
function Spacer({ height }: { height: number }) {
  return (
    <tbody aria-hidden="true">
      <tr>
        <td colSpan={3} className="errors-spacer" style={{ height }} />
      </tr>
    </tbody>
  );
}

type Translate = ReturnType<typeof useTranslation>['t'];

function rowName(row: SyncErrorRow, highlighted: string, t: Translate, language: string): string {
  if (row.kind === 'single') return row.entry.name || highlighted;
  const count = row.count;
  const values = { count, countText: count.toLocaleString(language), ext: row.entry.ext };
  if (row.entry.resourceType === 'folder') return t('sync-errors.group.folders', values);
  return t(row.entry.ext ? 'sync-errors.group.files-ext' : 'sync-errors.group.files', values);
}
