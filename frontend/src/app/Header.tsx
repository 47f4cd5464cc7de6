import { useTranslation } from 'react-i18next';
import { NavLink } from 'react-router';
import logo from '../assets/logo.svg';
import { WarningIcon } from '../components/icons';
import { ProfileItem } from '../screens/profile/ProfileItem';
import { useSyncState } from '../state/syncState';
import { PausedNotice } from './PausedNotice';

export function Header() {
  const { t } = useTranslation();
  // Recomputed on every "sync://state": forbidden, conflicted and failed operations.
  const errorCount = useSyncState((state) => state.errorCount);
  const errorsText = t('header.nav.conflict', { count: errorCount });
  return (
    <header className="header">
      <nav className="header-nav">
        <NavLink to="/" end className="nav-main">
          <img src={logo} alt="" width={28} height={28} />
          {t('header.nav.main')}
        </NavLink>
        {errorCount > 0 && (
          // A narrow window shows the sign and the count only; the link's name stays the text.
          <NavLink to="/sync-errors" className="nav-conflict" aria-label={errorsText} title={errorsText}>
            <span className="warning-disc">
              <WarningIcon />
            </span>
            <span className="nav-conflict-text" aria-hidden="true">
              {errorsText}
            </span>
            <span className="nav-conflict-count" aria-hidden="true">
              {errorCount}
            </span>
          </NavLink>
        )}
      </nav>
      <PausedNotice />
      <ProfileItem />
    </header>
  );
}
