// The sort of the boxes tables and how a click is remembered in the "sorting" preference.
import type { SortingState } from '@tanstack/react-table';

export type StoredSorting = { id: string; desc: boolean }[];

// What a click stores: the clicked column with its new direction (ending the sort counts as
// ascending), or nothing when that is exactly the sort shown before the click. So clearing a
// descending "name" keeps "name" ascending for the next display, and clearing "status" keeps
// no sort.
export function storedAfterClick(before: SortingState, column: string, next: SortingState): StoredSorting {
  const direction = next.find((entry) => entry.id === column);
  const entry = { id: column, desc: direction?.desc === true };
  const shown = before[0];
  const same = before.length === 1 && shown?.id === entry.id && shown.desc === entry.desc;
  return same ? [] : [entry];
}

// French collation with numbers by value, whatever the interface language.
const nameCollator = new Intl.Collator('fr', { numeric: true });

export function compareNames(a: string, b: string): number {
  return nameCollator.compare(a, b);
}

// Boxes without a state compare equal to anything.
export function compareStatuses(a: number | undefined, b: number | undefined): number {
  if (a === undefined || b === undefined) return 0;
  return a - b;
}
