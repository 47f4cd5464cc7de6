// Small answers of `sync_error_rows` for the errors screen's tests: the engine groups the
// entries, the page only draws the rows it is given.
import type { SyncErrorBox, SyncErrorEntry, SyncErrorRow } from '../bridge/commands';

// Each entry its own row, keyed as the engine keys them (an id may repeat).
export function singleRows(entries: readonly SyncErrorEntry[]): SyncErrorRow[] {
  const seen = new Map<string, number>();
  return entries.map((entry) => {
    const n = seen.get(entry.id) ?? 0;
    seen.set(entry.id, n + 1);
    return { kind: 'single', key: `${entry.id}#${n}`, entry };
  });
}

// One group of the given entries (already in path order); `count` may say more than the
// entries listed, as the engine lists only the first hundred paths.
export function groupRow(
  entries: readonly SyncErrorEntry[],
  { count = entries.length, choices = entries[0]!.choices }: { count?: number; choices?: SyncErrorEntry['choices'] } = {},
): SyncErrorRow {
  const first = entries[0]!;
  return {
    kind: 'group',
    key: `group:${first.entry}.${first.ext}`,
    entry: first,
    count,
    entryIds: entries.map((entry) => entry.id),
    paths: entries.slice(0, 100).map((entry) => entry.path || entry.name),
    choices,
  };
}

export function errorBox(rows: SyncErrorRow[], count = rows.length): SyncErrorBox {
  return { count, rows };
}
