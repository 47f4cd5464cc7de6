import type { BoxRow } from '../../state/boxes';

// Cells draw again only when their box's own fields change, not whenever the table's rows are
// rebuilt (a new page of the list, a status change elsewhere).
export function sameRow(a: { row: BoxRow }, b: { row: BoxRow }): boolean {
  return a.row.externalId === b.row.externalId && a.row.name === b.row.name && a.row.colorThemeHexa === b.row.colorThemeHexa;
}
