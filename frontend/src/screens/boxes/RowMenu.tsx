// The three-dot menu of a row: the box folder on this device (once it takes part) and the
// box's page on the platform.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useTranslation } from 'react-i18next';
import { openBoxFolder, openPlatformPage } from '../../bridge/commands';
import { createLogger } from '../../bridge/logger';
import { DotsIcon, ExternalLinkIcon, FolderIcon } from '../../components/icons';
import { boxFolderName, type BoxRow } from '../../state/boxes';
import { useSyncState } from '../../state/syncState';

const warn = (label: string) => (error: unknown) => createLogger('warn', label)(error);

export function RowMenu({ row }: { row: BoxRow }) {
  const { t } = useTranslation();
  const status = useSyncState((state) => state.boxes[row.externalId]?.status ?? 0);
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger className="row-menu" aria-label={t('boxes.cells.actions.menu', { name: row.name })}>
        <DotsIcon />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="profile-menu" align="end" sideOffset={4}>
          {status !== 0 && (
            <DropdownMenu.Item
              className="menu-item"
              onSelect={() => openBoxFolder(boxFolderName(row.name, row.externalId)).catch(warn('openPathOnExplorer'))}
            >
              <FolderIcon /> {t('boxes.cells.actions.folder-link')}
            </DropdownMenu.Item>
          )}
          <DropdownMenu.Item
            className="menu-item"
            onSelect={() =>
              openPlatformPage(`/sphere/${encodeURIComponent(row.externalId)}/box`).catch(warn('openPlatformPage'))
            }
          >
            <ExternalLinkIcon /> {t('boxes.cells.actions.external-link')}
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
