// The rows of a box's errors table. Entries of one kind (same entry, same extension, same
// resource type and message) make one row with a count, so a folder of thousands of refused
// files reads as one decision; an entry alone keeps its own row.
import type { SyncErrorEntry } from '../../bridge/commands';

export type Choice = SyncErrorEntry['choices'][number];

export type ErrorRow =
  | { kind: 'single'; key: string; entry: SyncErrorEntry }
  // `entry` is the first of the group: it names the kind and words the choices.
  | { kind: 'group'; key: string; entry: SyncErrorEntry; entries: SyncErrorEntry[]; choices: Choice[] };

// A held mass deletion is already one decision for many items: never grouped.
const ungrouped = new Set(['mass-deletion']);

function groupKey(entry: SyncErrorEntry): string | null {
  if (ungrouped.has(entry.entry)) return null;
  // A character no name or message holds joins the parts: thousands of keys are built at once.
  return `${entry.entry}\u0000${entry.ext.toLowerCase()}\u0000${entry.resourceType}\u0000${entry.values?.message ?? ''}`;
}

// The choices every entry of the group offers (same id, same label), in the first one's order.
export function sharedChoices(entries: readonly SyncErrorEntry[]): Choice[] {
  const [first, ...rest] = entries;
  if (!first) return [];
  return first.choices.filter((choice) =>
    rest.every((entry) => entry.choices.some((other) => other.id === choice.id && other.labelKey === choice.labelKey)),
  );
}

// One pass over the entries; rows keep the place of their first entry.
export function toErrorRows(entries: readonly SyncErrorEntry[]): ErrorRow[] {
  const byKey = new Map<string, SyncErrorEntry[]>();
  const order: (string | SyncErrorEntry)[] = [];
  for (const entry of entries) {
    const key = groupKey(entry);
    if (key === null) {
      order.push(entry);
      continue;
    }
    const members = byKey.get(key);
    if (members) members.push(entry);
    else {
      byKey.set(key, [entry]);
      order.push(key);
    }
  }
  // Ids repeat for some kinds ("unknown_exception"): the how-manieth of its id tells a single
  // row apart, and stays the same when another row leaves (its open state with it).
  const seen = new Map<string, number>();
  const singleKey = (entry: SyncErrorEntry) => {
    const n = seen.get(entry.id) ?? 0;
    seen.set(entry.id, n + 1);
    return `${entry.id}#${n}`;
  };
  return order.map((item) => {
    if (typeof item !== 'string') return { kind: 'single', key: singleKey(item), entry: item };
    const members = byKey.get(item)!;
    const first = members[0]!;
    if (members.length === 1) return { kind: 'single', key: singleKey(first), entry: first };
    // Listed by path, so the first hundred shown read as a folder does.
    members.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0));
    return { kind: 'group', key: `group:${item}`, entry: first, entries: members, choices: sharedChoices(members) };
  });
}
