// On while the box takes part in synchronisation. Switching on starts it; switching off asks
// first ("confirm_desynced").
import { memo } from 'react';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import { syncStartBox } from '../../bridge/commands';
import { createLogger, logContext } from '../../bridge/logger';
import type { BoxRow } from '../../state/boxes';
import { useSyncState } from '../../state/syncState';
import { sameRow } from './sameRow';

export const SyncSwitch = memo(function SyncSwitch({ row }: { row: BoxRow }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const status = useSyncState((state) => state.boxes[row.externalId]?.status ?? 0);
  const toggle = () => {
    if (status === 0) {
      // The work is about one box: its id prefixes the process id.
      const context = logContext('SyncCell', row.externalId);
      createLogger('info', 'SyncCell', context)('FORCE SYNC', { externalId: row.externalId });
      // The badge follows the engine's status; a failure shows nowhere else.
      syncStartBox(row.externalId).catch((error: unknown) => createLogger('warn', 'startBoxSync', context)(error));
      return;
    }
    navigate('/modal/confirm_desynced', { state: { backgroundLocation: location, item: row } });
  };
  const on = status !== 0;
  // A plain switch button: hundreds of rows draw it, so it stays light.
  return (
    <button
      type="button"
      role="switch"
      className="sync-switch"
      aria-checked={on}
      data-state={on ? 'checked' : 'unchecked'}
      onClick={toggle}
      aria-label={t('boxes.cells.actions.switch', { name: row.name })}
    >
      <span className="sync-switch-thumb" />
    </button>
  );
}, sameRow);
