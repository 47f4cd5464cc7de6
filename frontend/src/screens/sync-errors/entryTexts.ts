// The texts of an entry in the interface's language: "sync-errors.operation.<entry>.<field>"
// with the item's kind, its name with extension and the entry's own values.
import { useCallback } from 'react';
import { useTranslation } from 'react-i18next';
import type { SyncErrorEntry } from '../../bridge/commands';

export interface EntryTexts {
  title: string;
  highlighted: string;
  text: string;
  values: Record<string, unknown>;
}

export function useEntryTexts(): (entry: SyncErrorEntry) => EntryTexts {
  const { t } = useTranslation(undefined, { keyPrefix: 'sync-errors.operation' });
  return useCallback(
    (entry) => {
      const values: Record<string, unknown> = {
        resourceType: t(entry.resourceType === 'folder' ? 'common.folder' : 'common.file'),
        nameWithExt: entry.ext ? `${entry.name}.${entry.ext}` : entry.name,
      };
      if (entry.values?.message !== undefined) values.message = entry.values.message;
      if (typeof entry.values?.count === 'number') values.count = entry.values.count;
      return {
        title: t(`${entry.entry}.title`, values),
        highlighted: t(`${entry.entry}.highlighted-text`, values),
        text: t(`${entry.entry}.text`, values),
        values,
      };
    },
    [t],
  );
}
