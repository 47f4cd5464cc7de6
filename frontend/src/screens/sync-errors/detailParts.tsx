// What the detail rows of single entries and of groups share: the band with the box folder
// link, and the list of choices with the spinner of the one started.
import { useTranslation } from 'react-i18next';
import type { SyncErrorChoice } from '../../bridge/commands';
import { FolderIcon } from '../../components/icons';
import { boxFolderName, type PlatformBox } from '../../state/boxes';
import { openFolderOrSay } from '../../state/openers';

export function ExplorerBand({ externalId, box, displayPath }: { externalId: string; box: PlatformBox; displayPath: string }) {
  const { t } = useTranslation();
  return (
    <div className="error-band">
      <span className="error-path">{displayPath}</span>
      <button type="button" className="link explorer-link" onClick={() => void openFolderOrSay(boxFolderName(box.name, externalId))}>
        <FolderIcon />
        {t('sync-errors.cells.error.on-explorer')}
      </button>
    </div>
  );
}

interface ChoiceListProps {
  choices: readonly SyncErrorChoice[];
  values: Record<string, unknown>;
  started: number | null;
  running: boolean;
  onPick: (choiceId: number) => void;
}

export function ChoiceList({ choices, values, started, running, onPick }: ChoiceListProps) {
  const { t } = useTranslation();
  return (
    <ul className="error-choices">
      {choices.map((choice) => (
        <li key={choice.id}>
          <button type="button" className="choice" aria-disabled={started !== null} onClick={() => onPick(choice.id)}>
            {t(choice.labelKey, values)}
          </button>
          {running && started === choice.id && (
            <span className="choice-spinner" role="status" aria-label={t('sync-errors.cells.error.running')} />
          )}
        </li>
      ))}
    </ul>
  );
}
