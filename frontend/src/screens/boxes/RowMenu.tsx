// The three-dot menu of a row: the box folder on this device (once it takes part) and the
// box's page on the platform; for a box taking part, how it keeps its files and, on demand,
// freeing up its space. The menu itself is built on first use: hundreds of rows draw the
// button, few ever open it.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { memo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { boxStorage, type BoxStorage } from '../../bridge/commands';
import { DotsIcon, ExternalLinkIcon, FolderIcon, FreeUpIcon } from '../../components/icons';
import { boxFolderName, type BoxRow } from '../../state/boxes';
import { openFolderOrSay, openPlatformPageOrSay } from '../../state/openers';
import { freeUpSpace, switchStorage, useStorageActions } from '../../state/storageActions';
import { useSyncState } from '../../state/syncState';
import { sameRow } from './sameRow';

export const RowMenu = memo(function RowMenu({ row }: { row: BoxRow }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [built, setBuilt] = useState(false);
  const label = t('boxes.cells.actions.menu', { name: row.name });
  if (!built) {
    return (
      <button
        type="button"
        className="row-menu"
        aria-label={label}
        aria-haspopup="menu"
        aria-expanded={false}
        onClick={() => {
          setBuilt(true);
          setOpen(true);
        }}
      >
        <DotsIcon />
      </button>
    );
  }
  return (
    <DropdownMenu.Root modal={false} open={open} onOpenChange={setOpen}>
      <DropdownMenu.Trigger className="row-menu" aria-label={label}>
        <DotsIcon />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="profile-menu" align="end" sideOffset={4}>
          <MenuItems row={row} />
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}, sameRow);

function MenuItems({ row }: { row: BoxRow }) {
  const { t } = useTranslation();
  const status = useSyncState((state) => state.boxes[row.externalId]?.status ?? 0);
  return (
    <>
      {status !== 0 && (
        <DropdownMenu.Item
          className="menu-item"
          onSelect={() => void openFolderOrSay(boxFolderName(row.name, row.externalId))}
        >
          <FolderIcon /> {t('boxes.cells.actions.folder-link')}
        </DropdownMenu.Item>
      )}
      <DropdownMenu.Item
        className="menu-item"
        onSelect={() => void openPlatformPageOrSay(`/sphere/${encodeURIComponent(row.externalId)}/box`)}
      >
        <ExternalLinkIcon /> {t('boxes.cells.actions.external-link')}
      </DropdownMenu.Item>
      {status !== 0 && <StorageItems row={row} />}
    </>
  );
}

const storageLabels: Record<BoxStorage, string> = {
  full: 'boxes.cells.actions.storage-full',
  onDemand: 'boxes.cells.actions.storage-on-demand',
};

function StorageItems({ row }: { row: BoxRow }) {
  const { t, i18n } = useTranslation();
  const storage = useSyncState((state) => boxStorage(state.boxes[row.externalId]));
  const action = useStorageActions((state) => state.running[row.externalId]);
  // While a switch runs its target shows as chosen; the engine's answer takes over once it ends.
  const shown = action?.kind === 'switch' ? action.to : storage;
  return (
    <>
      <DropdownMenu.Separator className="menu-separator" />
      <DropdownMenu.RadioGroup
        aria-label={t('boxes.cells.actions.storage')}
        value={shown}
        onValueChange={(value) => {
          if (value !== shown) void switchStorage(row.externalId, value as BoxStorage);
        }}
      >
        {(['full', 'onDemand'] as const).map((choice) => (
          <DropdownMenu.RadioItem key={choice} className="menu-item menu-radio" value={choice} disabled={action !== undefined}>
            <span className="radio-mark" aria-hidden="true" />
            {t(storageLabels[choice])}
          </DropdownMenu.RadioItem>
        ))}
      </DropdownMenu.RadioGroup>
      {storage === 'onDemand' && (
        <DropdownMenu.Item
          className="menu-item"
          disabled={action !== undefined}
          onSelect={() => void freeUpSpace(row.externalId, i18n.language)}
        >
          <FreeUpIcon /> {t('boxes.cells.actions.free-up-space')}
        </DropdownMenu.Item>
      )}
    </>
  );
}
