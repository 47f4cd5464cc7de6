// The detail row of a group: how many items share the error, which ones (the first hundred,
// the rest counted), and the choices they all offer, applied to all of them at once.
import { useTranslation } from 'react-i18next';
import { syncPickChoices } from '../../bridge/commands';
import type { PlatformBox } from '../../state/boxes';
import { ChoiceList, ExplorerBand } from './detailParts';
import type { EntryTexts } from './entryTexts';
import type { ErrorRow } from './errorRows';
import { usePick } from './usePick';

// A list the eye can scan; the folder link shows the rest.
const listedPaths = 100;

interface GroupDetailsProps {
  externalId: string;
  box: PlatformBox;
  row: Extract<ErrorRow, { kind: 'group' }>;
  texts: EntryTexts;
  // Closes this group's row.
  onSettled: () => void;
}

export function GroupDetails({ externalId, box, row, texts, onSettled }: GroupDetailsProps) {
  const { t, i18n } = useTranslation();
  const count = (n: number) => n.toLocaleString(i18n.language);
  // Entries that changed meanwhile stay listed: the row then stays open to say so.
  const { started, running, failure, answer, pick } = usePick<{ picked: number; skipped: number }>(
    externalId,
    (result) => result.skipped === 0 && onSettled(),
  );
  const total = row.entries.length;
  const shown = row.entries.slice(0, listedPaths);
  return (
    <div className="error-details">
      <ExplorerBand externalId={externalId} box={box} displayPath={`Box/${box.name}`} />
      <p className="error-highlighted">{t('sync-errors.group.summary', { count: total, countText: count(total) })}</p>
      <p className="error-text">{texts.text}</p>
      <ul className="error-paths" aria-label={t('sync-errors.group.list')} tabIndex={0}>
        {shown.map((entry) => (
          <li key={entry.id}>{entry.path || entry.name}</li>
        ))}
        {total > shown.length && <li className="error-paths-more">{t('sync-errors.group.more', { countText: count(total - shown.length) })}</li>}
      </ul>
      {row.choices.length === 0 ? (
        <p className="error-text">{t('sync-errors.group.no-shared-choice')}</p>
      ) : (
        <ChoiceList
          choices={row.choices}
          values={texts.values}
          started={started}
          running={running}
          onPick={(choiceId) =>
            pick(choiceId, { entries: total }, () =>
              syncPickChoices(
                externalId,
                row.entries.map((entry) => entry.id),
                choiceId,
              ),
            )
          }
        />
      )}
      {answer !== null && answer.skipped > 0 && (
        <p className="group-skipped" role="status">
          {t('sync-errors.group.skipped', { picked: count(answer.picked), skipped: count(answer.skipped) })}
        </p>
      )}
      {failure !== null && (
        <p className="failure-line" role="alert">
          {t('sync-errors.cells.error.failed', { message: failure })}
        </p>
      )}
    </div>
  );
}
