// The round badge on a box icon: grey barred circle (not synchronised), blue spinner (a pass
// runs), green check (synchronised), orange warning (errors); while the box waits (paused, or
// changes not sent yet) a pause or clock sign instead of a spinner that would never stop.
import { CheckIcon, ClockIcon, NoEntryIcon, PauseIcon, SmallWarningIcon } from './icons';

export const statusNames = ['UNSYNCED', 'IN_PROGRESS', 'SYNCED', 'ERROR'] as const;

export type Waiting = 'paused' | 'paused-changes' | 'changes';

export function StatusBadge({ status, waiting = null }: { status: 0 | 1 | 2 | 3; waiting?: Waiting | null }) {
  const name = statusNames[status] ?? 'UNSYNCED';
  if (waiting !== null) {
    const paused = waiting !== 'changes';
    return (
      <span className={`status-badge ${paused ? 'status-paused' : 'status-pending'}`} data-status={name} data-waiting={waiting} aria-hidden="true">
        {paused ? <PauseIcon size={10} /> : <ClockIcon size={10} />}
      </span>
    );
  }
  return (
    <span className={`status-badge status-${name.toLowerCase()}`} data-status={name} aria-hidden="true">
      {status === 0 && <NoEntryIcon size={10} />}
      {status === 1 && <span className="badge-spinner" />}
      {status === 2 && <CheckIcon size={10} />}
      {status === 3 && <SmallWarningIcon size={10} />}
    </span>
  );
}
