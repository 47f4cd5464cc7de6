// The sync errors screen at "/sync-errors": per box, what the engine could not settle by
// itself, each with its choices.
import { useEffect, useMemo, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { logContext } from '../../bridge/logger';
import { PlaceholderRows } from '../../components/PlaceholderRows';
import { useBoxes, useReconcileBoxes } from '../../state/boxes';
import { useSyncState } from '../../state/syncState';
import { ErrorsTable } from './ErrorsTable';
import { useSyncErrors } from './useSyncErrors';

export function SyncErrorsPage() {
  const { t } = useTranslation();
  const context = useMemo(() => logContext('SyncErrorsPage'), []);
  const { boxes, loading, complete } = useBoxes(context);
  useReconcileBoxes(boxes, complete, context);
  const errors = useSyncErrors();
  const errorCount = useSyncState((state) => state.errorCount);

  // The engine's order; a box no longer in the list is left out.
  const tables = useMemo(() => {
    const byId = new Map(boxes.map((box) => [box.external_id, box]));
    return Object.entries(errors.data ?? {}).flatMap(([externalId, { rows, count }]) => {
      const box = byId.get(externalId);
      return box && rows.length > 0 ? [{ externalId, box, rows, count }] : [];
    });
  }, [boxes, errors.data]);

  const label = t('header.nav.conflict', { count: errorCount });

  // A choice that emptied a box's table took the focused row with it: the keyboard goes on at
  // the first row left, or on the screen.
  const section = useRef<HTMLElement>(null);
  const hadFocus = useRef(false);
  useEffect(() => {
    const active = document.activeElement;
    if (!hadFocus.current || (active && active !== document.body && active.isConnected)) return;
    const target = section.current?.querySelector<HTMLElement>('.error-toggle') ?? section.current;
    target?.focus();
  }, [tables]);
  if (loading || errors.data === undefined) {
    return (
      <section className="screen" aria-label={label}>
        <PlaceholderRows label={t('common.button.loading')} />
      </section>
    );
  }
  return (
    <section
      className="screen errors-screen"
      aria-label={label}
      ref={section}
      tabIndex={-1}
      onFocus={() => (hadFocus.current = true)}
      onBlur={(event) => {
        // Leaving for another part of the page, not a row that went away.
        if (event.relatedTarget) hadFocus.current = false;
      }}
    >
      {tables.length === 0 ? (
        <p className="no-error">{t('sync-errors.clustered.no-error')}</p>
      ) : (
        tables.map(({ externalId, box, rows, count }) => (
          <ErrorsTable key={externalId} externalId={externalId} box={box} rows={rows} count={count} />
        ))
      )}
    </section>
  );
}
