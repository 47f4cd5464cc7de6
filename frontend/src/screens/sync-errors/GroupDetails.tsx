// The detail row of a group: how many items share the error, which ones (the first hundred,
// the rest counted), and the choices they all offer, applied to all of them at once.
import { useTranslation } from 'react-i18next';
import { syncPickChoices, type SyncErrorRow } from '../../bridge/commands';
import type { PlatformBox } from '../../state/boxes';
import { ChoiceList, ExplorerBand } from './detailParts';
import type { EntryTexts } from './entryTexts';
import { usePick } from './usePick';

interface GroupDetailsProps {
  externalId: string;
  box: PlatformBox;
  row: Extract<SyncErrorRow, { kind: 'group' }>;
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
  const total = row.count;
  return (
    <div className="error-details">
      <ExplorerBand externalId={externalId} box={box} displayPath={`Box/${box.name}`} />
      <p className="error-highlighted">{t('sync-errors.group.summary', { count: total, countText: count(total) })}</p>
      <p className="error-text">{texts.text}</p>
      <ul className="error-paths" aria-label={t('sync-errors.group.list')} tabIndex={0}>
        {/* Paths may repeat (an entry without a path shows its name): the place keys them. */}
        {row.paths.map((path, index) => (
          <li key={index}>{path}</li>
        ))}
        {total > row.paths.length && <li className="error-paths-more">{t('sync-errors.group.more', { countText: count(total - row.paths.length) })}</li>}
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
              syncPickChoices(externalId, row.entryIds, choiceId),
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
