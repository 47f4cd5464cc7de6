// The three-dot menu of a row: the box folder on this device (once it takes part) and the
// box's page on the platform. The menu itself is built on first use: hundreds of rows draw
// the button, few ever open it.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { memo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { DotsIcon, ExternalLinkIcon, FolderIcon } from '../../components/icons';
import { boxFolderName, type BoxRow } from '../../state/boxes';
import { openFolderOrSay, openPlatformPageOrSay } from '../../state/openers';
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
    </>
  );
}
