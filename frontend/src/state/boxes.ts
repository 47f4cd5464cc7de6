// The user's boxes as the platform lists them, page after page, shared by the boxes screen and
// the sync errors screen (query "boxes"), and the engine's reconciliation with that list.
import { useInfiniteQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useRef } from 'react';
import { getBoxesPage, syncSubscribeSyncedBoxes, syncUpdateBoxesState, type BoxesPage } from '../bridge/commands';
import { createLogger, type LogContext } from '../bridge/logger';

export interface PlatformBox {
  external_id: string;
  name: string;
  color_theme?: { hexa_links?: string } | null;
  organization?: { id: number; name: string } | null;
}

export interface BoxRow {
  externalId: string;
  name: string;
  colorThemeHexa: string;
}

export interface OrganisationGroup {
  org: { id: number; name: string };
  boxes: PlatformBox[];
}

export const isolatedGroupName = '[[isolated-spheres]]';

// A full page (as many boxes as `per_page`) means the list may go on.
export function nextPage(lastPage: BoxesPage, pages: BoxesPage[]): number | undefined {
  const perPage = (lastPage.pagination as { per_page?: unknown } | null)?.per_page;
  return typeof perPage === 'number' && perPage === lastPage.data.length ? pages.length + 1 : undefined;
}

export function toRow(box: PlatformBox): BoxRow {
  return { externalId: box.external_id, name: box.name, colorThemeHexa: box.color_theme?.hexa_links ?? '' };
}

// Groups by organisation, sorted by name in the interface's languages with numbers by value;
// the isolated group's bracketed name sorts before letters and digits.
export function toGroups(boxes: readonly PlatformBox[], languages: readonly string[]): OrganisationGroup[] {
  const groups = new Map<number, OrganisationGroup>();
  for (const box of boxes) {
    const org = box.organization ? { id: box.organization.id, name: box.organization.name } : { id: 0, name: isolatedGroupName };
    const group = groups.get(org.id) ?? { org, boxes: [] };
    group.boxes.push(box);
    groups.set(org.id, group);
  }
  const collator = new Intl.Collator([...languages], { numeric: true });
  return [...groups.values()].sort((a, b) => collator.compare(a.org.name, b.org.name));
}

// "Name (external id)" with the characters a folder name may not hold replaced, as the engine
// names box folders.
export function boxFolderName(name: string, externalId: string): string {
  return `${name} (${externalId})`.replace(/[\\/:*?|<>"]/g, '-');
}

// Every page of the list, the next asked for as soon as a full page arrives. A failure (after
// the cache's retries) is logged and handed to the screen's error boundary.
export function useBoxes(context: LogContext) {
  const query = useInfiniteQuery({
    queryKey: ['boxes'],
    queryFn: ({ pageParam }) => getBoxesPage(pageParam),
    initialPageParam: 1,
    getNextPageParam: nextPage,
    throwOnError: (error) => {
      createLogger('error', 'useBoxes', context)(`Something went wrong: ${String(error)}`);
      return true;
    },
  });
  const { hasNextPage, isFetchingNextPage, isFetching, fetchNextPage, data } = query;
  useEffect(() => {
    if (hasNextPage && !isFetchingNextPage) void fetchNextPage();
  }, [hasNextPage, isFetchingNextPage, fetchNextPage, data]);
  const boxes = useMemo(() => (data?.pages ?? []).flatMap((page) => page.data as PlatformBox[]), [data]);
  const complete = data !== undefined && !hasNextPage && !isFetching;
  return { boxes, loading: data === undefined, complete };
}

// On every complete list the engine reconciles its box states with it; the first time on this
// screen it also subscribes the topics of the boxes taking part (without waiting, so it sees
// the states as they were before).
export function useReconcileBoxes(boxes: readonly PlatformBox[], complete: boolean, context: LogContext) {
  const subscribed = useRef(false);
  useEffect(() => {
    if (!complete) return;
    const spheres = boxes.map((box) => ({ external_id: box.external_id, name: box.name }));
    syncUpdateBoxesState(spheres).catch((error: unknown) => createLogger('warn', 'updateBoxesState', context)(error));
    if (subscribed.current) return;
    subscribed.current = true;
    syncSubscribeSyncedBoxes().catch((error: unknown) => createLogger('warn', 'subscribeSyncedBoxes', context)(error));
    // The list's identity changes only when a fetch brought a new list.
  }, [boxes, complete]);
}
