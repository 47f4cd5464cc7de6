// The boxes screen at "/": every box the user can reach, one table per organisation, with the
// switch that starts or stops its synchronisation.
import { useEffect, useMemo, useRef, useState, useTransition } from 'react';
import { useTranslation } from 'react-i18next';
import { removeInstallNotice } from '../../bridge/commands';
import { openFolderOrSay, openSupportMailOrSay } from '../../state/openers';
import { createLogger, logContext } from '../../bridge/logger';
import { Notice } from '../../components/Notice';
import { TaggedText, type PartRenderer } from '../../components/TaggedText';
import { PlaceholderRows } from '../../components/PlaceholderRows';
import { toGroups, useBoxes, useReconcileBoxes, type OrganisationGroup } from '../../state/boxes';
import { usePreferences } from '../../state/preferences';
import { AnyBoxes } from './AnyBoxes';
import { BoxesTable } from './BoxesTable';

const warn = (label: string) => (error: unknown) => createLogger('warn', label)(error);

// Once per opening of the screen (not per drawing): the platform stops inviting the user to
// install this application.
function useRemoveInstallNotice() {
  const sent = useRef(false);
  useEffect(() => {
    if (sent.current) return;
    sent.current = true;
    removeInstallNotice().catch((error: unknown) => createLogger('error', 'removeNotice')(error));
  }, []);
}

const supportParts: PartRenderer = (tag, content, depth, selfClosing) => {
  if (selfClosing) return <br key={`br${tag}`} />;
  if (depth > 1) {
    return (
      <button key={`link${tag}`} type="button" className="link notice-link" onClick={() => void openSupportMailOrSay()}>
        {content}
      </button>
    );
  }
  const className = tag === 0 ? 'notice-title' : 'notice-line';
  return (
    <span key={tag} className={className}>
      {content}
    </span>
  );
};

const folderParts: PartRenderer = (tag, content) =>
  tag === 2 ? (
    <button key={tag} type="button" className="link notice-link" onClick={() => void openFolderOrSay()}>
      {content}
    </button>
  ) : (
    <span key={tag}>{content}</span>
  );

// How many groups to draw next: at least one, and whole groups up to about forty rows.
function nextShown(groups: readonly OrganisationGroup[], shown: number): number {
  let rows = 0;
  let next = shown;
  while (next < groups.length && (next === shown || rows + groups[next]!.boxes.length <= 40)) {
    rows += groups[next]!.boxes.length;
    next += 1;
  }
  return next;
}

// The tables appear a few at a time, each step a transition the browser may interrupt, so a
// long list never holds the page for one long task.
function useProgressiveGroups(groups: readonly OrganisationGroup[]): readonly OrganisationGroup[] {
  const [shown, setShown] = useState(0);
  const [stepping, startTransition] = useTransition();
  useEffect(() => {
    // One step at a time: steps queued while one is drawn would be drawn together.
    if (stepping || shown >= groups.length) return;
    const step = setTimeout(() => startTransition(() => setShown((before) => nextShown(groups, before))), 0);
    return () => clearTimeout(step);
  }, [groups, shown, stepping]);
  return groups.slice(0, shown);
}

export function BoxesPage() {
  const { t, i18n } = useTranslation();
  const context = useMemo(() => logContext('BoxesPage'), []);
  const { boxes, loading, complete } = useBoxes(context);
  useReconcileBoxes(boxes, complete, context);
  useRemoveInstallNotice();
  const closedInset = usePreferences((state) => state.onboarding.closedInset);
  const preferencesLoaded = usePreferences((state) => state.loaded);
  const setPreference = usePreferences((state) => state.set);
  const groups = useMemo(() => toGroups(boxes, i18n.languages ?? [i18n.language]), [boxes, i18n.languages, i18n.language]);
  const shownGroups = useProgressiveGroups(groups);

  if (complete && boxes.length === 0) {
    return (
      <section className="screen" aria-label={t('header.nav.main')}>
        <AnyBoxes />
      </section>
    );
  }
  // The stored sort must be known before a table is first drawn.
  const waiting = loading || !preferencesLoaded;
  return (
    <section className="screen boxes-screen" aria-label={t('header.nav.main')}>
      <Notice kind="relief">
        <TaggedText text={t('boxes.page.inset-support')} part={supportParts} />
      </Notice>
      {!waiting && !closedInset && (
        <Notice
          kind="info"
          closeLabel={t('global.form.close')}
          onClose={() => setPreference('onboarding', { closedInset: true }).catch(warn('closeInset'))}
        >
          <TaggedText text={t('boxes.page.inset')} part={folderParts} />
        </Notice>
      )}
      {waiting ? (
        <PlaceholderRows label={t('boxes.table.loading')} />
      ) : (
        shownGroups.map((group) => <BoxesTable key={group.org.id} group={group} />)
      )}
    </section>
  );
}
