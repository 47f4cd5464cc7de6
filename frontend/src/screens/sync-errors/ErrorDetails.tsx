// The detail row of an entry: where the item is, what happened, and the choices. A choice
// runs once per opening of the row; its spinner lasts until the engine answers.
import { useTranslation } from 'react-i18next';
import { syncPickChoice, type SyncErrorEntry } from '../../bridge/commands';
import type { PlatformBox } from '../../state/boxes';
import { ChoiceList, ExplorerBand } from './detailParts';
import type { EntryTexts } from './entryTexts';
import { usePick } from './usePick';

interface ErrorDetailsProps {
  externalId: string;
  box: PlatformBox;
  entry: SyncErrorEntry;
  texts: EntryTexts;
  // Closes this entry's row.
  onSettled: () => void;
}

export function ErrorDetails({ externalId, box, entry, texts, onSettled }: ErrorDetailsProps) {
  const { t } = useTranslation();
  const { started, running, failure, pick } = usePick<null>(externalId, onSettled);
  const path = entry.path && !entry.path.startsWith('/') ? `/${entry.path}` : entry.path;
  const paths = entry.values?.paths ?? [];
  return (
    <div className="error-details">
      <ExplorerBand externalId={externalId} box={box} displayPath={`Box/${box.name}${path}`} />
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
      <ChoiceList
        choices={entry.choices}
        values={texts.values}
        started={started}
        running={running}
        onPick={(choiceId) =>
          pick(choiceId, { entryId: entry.id }, () => syncPickChoice(externalId, entry.id, choiceId))
        }
      />
      {failure !== null && (
        <p className="failure-line" role="alert">
          {t('sync-errors.cells.error.failed', { message: failure })}
        </p>
      )}
    </div>
  );
}
