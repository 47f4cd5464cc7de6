// The round badge on a box icon: grey barred circle (not synchronised), blue spinner (a pass
// runs), green check (synchronised), orange warning (errors).
import { CheckIcon, NoEntryIcon, SmallWarningIcon } from './icons';

export const statusNames = ['UNSYNCED', 'IN_PROGRESS', 'SYNCED', 'ERROR'] as const;

export function StatusBadge({ status }: { status: 0 | 1 | 2 | 3 }) {
  const name = statusNames[status] ?? 'UNSYNCED';
  return (
    <span className={`status-badge status-${name.toLowerCase()}`} data-status={name} aria-hidden="true">
      {status === 0 && <NoEntryIcon size={10} />}
      {status === 1 && <span className="badge-spinner" />}
      {status === 2 && <CheckIcon size={10} />}
      {status === 3 && <SmallWarningIcon size={10} />}
    </span>
  );
}
