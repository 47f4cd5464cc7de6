// The detail row of an entry: where the item is, what happened, and the choices. A choice
// runs once per opening of the row; its spinner lasts until the engine answers.
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { useQueryClient } from '@tanstack/react-query';
import { openBoxFolder, syncPickChoice, type SyncErrorEntry } from '../../bridge/commands';
import { createLogger, logContext } from '../../bridge/logger';
import { failureMessage } from '../../components/ErrorBoundary';
import { FolderIcon } from '../../components/icons';
import { boxFolderName, type PlatformBox } from '../../state/boxes';
import type { EntryTexts } from './entryTexts';
import { syncErrorsKey } from './useSyncErrors';

interface ErrorDetailsProps {
  externalId: string;
  box: PlatformBox;
  entry: SyncErrorEntry;
  texts: EntryTexts;
  // Closes every open row of the box's table.
  onSettled: () => void;
}

export function ErrorDetails({ externalId, box, entry, texts, onSettled }: ErrorDetailsProps) {
  const { t } = useTranslation();
  const queryClient = useQueryClient();
  const [started, setStarted] = useState<number | null>(null);
  const [running, setRunning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const path = entry.path && !entry.path.startsWith('/') ? `/${entry.path}` : entry.path;
  const paths = entry.values?.paths ?? [];

  const pick = (choiceId: number) => {
    if (started !== null) return;
    setStarted(choiceId);
    setRunning(true);
    setFailure(null);
    const context = logContext('ErrorExpandedCell', externalId);
    createLogger('info', 'pickChoice', context)({ externalId, entryId: entry.id, choiceId });
    const refresh = () => queryClient.invalidateQueries({ queryKey: syncErrorsKey });
    syncPickChoice(externalId, entry.id, choiceId).then(
      () => {
        setRunning(false);
        void refresh();
        onSettled();
      },
      (error: unknown) => {
        createLogger('warn', 'pickChoice', context)(error);
        setRunning(false);
        setFailure(failureMessage(error));
        void refresh();
      },
    );
  };

  return (
    <div className="error-details">
      <div className="error-band">
        <span className="error-path">{`Box/${box.name}${path}`}</span>
        <button
          type="button"
          className="link explorer-link"
          onClick={() =>
            openBoxFolder(boxFolderName(box.name, externalId)).catch((error: unknown) =>
              createLogger('warn', 'openPathOnExplorer')(error),
            )
          }
        >
          <FolderIcon />
          {t('sync-errors.cells.error.on-explorer')}
        </button>
      </div>
      <p className="error-highlighted">{texts.highlighted}</p>
      <p className="error-text">{texts.text}</p>
      {paths.length > 0 && (
        // Scrolls when long, so the keyboard must reach it too.
        <ul className="error-paths" aria-label={t('sync-errors.cells.error.paths')} tabIndex={0}>
          {paths.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
      )}
      <ul className="error-choices">
        {entry.choices.map((choice) => (
          <li key={choice.id}>
            <button type="button" className="choice" aria-disabled={started !== null} onClick={() => pick(choice.id)}>
              {t(choice.labelKey, texts.values)}
            </button>
            {running && started === choice.id && (
              <span className="choice-spinner" role="status" aria-label={t('sync-errors.cells.error.running')} />
            )}
          </li>
        ))}
      </ul>
      {failure !== null && (
        <p className="failure-line" role="alert">
          {t('sync-errors.cells.error.failed', { message: failure })}
        </p>
      )}
    </div>
  );
}
