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
  return (
    <header className="header">
      <nav className="header-nav">
        <NavLink to="/" end className="nav-main">
          <img src={logo} alt="" width={28} height={28} />
          {t('header.nav.main')}
        </NavLink>
        {errorCount > 0 && (
          <NavLink to="/sync-errors" className="nav-conflict">
            <span className="warning-disc">
              <WarningIcon />
            </span>
            {t('header.nav.conflict', { count: errorCount })}
          </NavLink>
        )}
      </nav>
      <PausedNotice />
      <ProfileItem />
    </header>
  );
}
