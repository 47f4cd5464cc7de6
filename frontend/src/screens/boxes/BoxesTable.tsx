// One organisation group's table: name, sync switch and menu per box; sortable by name and by
// status, starting from the stored sort.
import {
  flexRender,
  getCoreRowModel,
  getSortedRowModel,
  useReactTable,
  type ColumnDef,
  type SortingState,
} from '@tanstack/react-table';
import { memo, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useShallow } from 'zustand/react/shallow';
import { ChevronIcon } from '../../components/icons';
import { isolatedGroupName, toRow, type BoxRow, type OrganisationGroup } from '../../state/boxes';
import { usePreferences } from '../../state/preferences';
import { useSyncState } from '../../state/syncState';
import { NameCell } from './NameCell';
import { RowMenu } from './RowMenu';
import { compareNames, compareStatuses, storedAfterClick } from './sorting';
import { SyncSwitch } from './SyncSwitch';

// The row with its box's status (undefined: the box has no state yet).
const noStatuses: undefined[] = [];

export interface TableRow extends BoxRow {
  status: 0 | 1 | 2 | 3 | undefined;
}

const columns: ColumnDef<TableRow>[] = [
  {
    id: 'name',
    accessorFn: (row) => row.name,
    sortDescFirst: false,
    sortUndefined: false,
    sortingFn: (a, b) => compareNames(a.original.name, b.original.name),
    cell: ({ row }) => <NameCell row={row.original} />,
  },
  {
    id: 'status',
    accessorFn: (row) => row.status,
    sortDescFirst: true,
    sortUndefined: false,
    sortingFn: (a, b) => compareStatuses(a.original.status, b.original.status),
    cell: ({ row }) => <SyncSwitch row={row.original} />,
  },
  {
    id: 'actions',
    enableSorting: false,
    cell: ({ row }) => <RowMenu row={row.original} />,
  },
];

// A new page of the list rebuilds every group; a table draws again only when its own boxes
// changed.
function sameGroup(a: { group: OrganisationGroup }, b: { group: OrganisationGroup }): boolean {
  const [x, y] = [a.group, b.group];
  return (
    x.org.id === y.org.id &&
    x.org.name === y.org.name &&
    x.boxes.length === y.boxes.length &&
    x.boxes.every((box, index) => box === y.boxes[index])
  );
}

export const BoxesTable = memo(function BoxesTable({ group }: { group: OrganisationGroup }) {
  const { t } = useTranslation();
  const storePreference = usePreferences((state) => state.set);
  // The stored sort applies when the table is first drawn.
  const [sorting, setSorting] = useState<SortingState>(() => usePreferences.getState().sorting);
  // The rows need the statuses only to sort by them: otherwise no state event draws the
  // table again (the cells follow their own box).
  const byStatus = sorting[0]?.id === 'status';
  const statuses = useSyncState(
    useShallow((state) => (byStatus ? group.boxes.map((box) => state.boxes[box.external_id]?.status) : noStatuses)),
  );
  const data = useMemo<TableRow[]>(
    () => group.boxes.map((box, index) => ({ ...toRow(box), status: statuses[index] })),
    [group.boxes, statuses],
  );
  const table = useReactTable({
    data,
    columns,
    state: { sorting },
    onSortingChange: setSorting,
    enableMultiSort: false,
    getRowId: (row) => row.externalId,
    getCoreRowModel: getCoreRowModel(),
    getSortedRowModel: getSortedRowModel(),
  });

  const headerText = (id: string) => {
    if (id === 'name') return group.org.name === isolatedGroupName && group.org.id === 0 ? t('boxes.table.column-org.isolated') : group.org.name;
    if (id === 'status') return t('boxes.table.column-sync');
    return null;
  };

  return (
    <table className="boxes-table">
      <colgroup>
        <col />
        <col className="col-status" />
        <col className="col-actions" />
      </colgroup>
      <thead>
        {table.getHeaderGroups().map((headerGroup) => (
          <tr key={headerGroup.id}>
            {headerGroup.headers.map((header) => {
              const column = header.column;
              const direction = column.getIsSorted();
              const text = headerText(column.id);
              const ariaSort = direction === 'asc' ? 'ascending' : direction === 'desc' ? 'descending' : undefined;
              return (
                <th key={header.id} className={`th-${column.id}`} aria-sort={ariaSort} scope="col">
                  {column.getCanSort() ? (
                    <button
                      type="button"
                      className="sort-button"
                      onClick={() => {
                        const order = column.getNextSortingOrder();
                        const next: SortingState = order === false ? [] : [{ id: column.id, desc: order === 'desc' }];
                        const stored = storedAfterClick(sorting, column.id, next);
                        setSorting(next);
                        storePreference('sorting', stored).catch((error: unknown) => console.warn('sorting not stored', error));
                      }}
                    >
                      <span className="sort-label">{text}</span>
                      {direction && (
                        <span className="sort-chevron">
                          <ChevronIcon direction={direction === 'desc' ? 'down' : 'up'} />
                        </span>
                      )}
                    </button>
                  ) : (
                    text
                  )}
                </th>
              );
            })}
          </tr>
        ))}
      </thead>
      <tbody>
        {table.getRowModel().rows.map((row) => (
          <tr key={row.id} data-box={row.original.externalId}>
            {row.getVisibleCells().map((cell) => (
              <td key={cell.id} className={`td-${cell.column.id}`}>
                {flexRender(cell.column.columnDef.cell, cell.getContext())}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}, sameGroup);
