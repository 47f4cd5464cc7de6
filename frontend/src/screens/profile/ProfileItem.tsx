// The header's profile item: avatar and name, and a menu with about, system information and
// log-off.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useTranslation } from 'react-i18next';
import { useLocation, useNavigate } from 'react-router';
import defaultAvatar from '../../assets/avatar.svg';
import { authLogOff } from '../../bridge/commands';
import { createLogger, logContext } from '../../bridge/logger';
import { InfoIcon, PauseIcon, PlayIcon, PowerIcon, ToolsIcon } from '../../components/icons';
import { useAuth } from '../../state/auth';
import { useNotices } from '../../state/notices';
import { usePauseControl } from '../../state/pauseControl';
import { emptyProfile, useProfile } from '../../state/queries';
import { useSyncState } from '../../state/syncState';
import { StartAtLoginItem } from './StartAtLoginItem';

export function ProfileItem() {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const location = useLocation();
  const signedIn = useAuth((state) => state.signedIn);
  const { data } = useProfile();
  const paused = useSyncState((state) => state.paused);
  const { pause, resume } = usePauseControl('ProfileItem');
  if (!signedIn) return null;

  const profile = data ?? emptyProfile;
  const name = profile.sname || profile.fname ? `${profile.sname ?? ''} ${profile.fname ?? ''}` : '';
  const openModal = (component: string) => {
    if (!location.pathname.includes('modal')) navigate(`/modal/${component}`, { state: { backgroundLocation: location } });
  };
  const logOff = async () => {
    const context = logContext('ProfileItem');
    createLogger('info', 'Logout by user', context)();
    try {
      // The platform's log-off, then the stored record removed and the session reset.
      await authLogOff();
    } catch (error) {
      // The platform refused or could not be reached: the user stays signed in.
      createLogger('warn', 'logOff', context)(error);
      return;
    }
    navigate('/login');
  };

  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger className="profile-item" aria-label={name || t('auth.profile.select-box.about')}>
        <img className="avatar" src={profile.avatar || defaultAvatar} alt="" width={32} height={32} />
        {name && <span className="profile-name">{name}</span>}
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="profile-menu" align="end" sideOffset={6}>
          <DropdownMenu.Item className="menu-item" onSelect={() => openModal('about')}>
            <InfoIcon /> {t('auth.profile.select-box.about')}
          </DropdownMenu.Item>
          <DropdownMenu.Item className="menu-item" onSelect={() => openModal('system_info')}>
            <ToolsIcon /> {t('auth.profile.select-box.system-info')}
          </DropdownMenu.Item>
          <DropdownMenu.Item
            className="menu-item"
            onSelect={() =>
              void (paused ? resume() : pause()).then(
                (done) => done || useNotices.getState().show(paused ? 'notice.resume-failed' : 'notice.pause-failed'),
              )
            }
          >
            {paused ? <PlayIcon /> : <PauseIcon />} {t(paused ? 'auth.profile.select-box.resume' : 'auth.profile.select-box.pause')}
          </DropdownMenu.Item>
          <StartAtLoginItem />
          <DropdownMenu.Item className="menu-item" onSelect={() => void logOff()}>
            <PowerIcon /> {t('auth.profile.select-box.logout')}
          </DropdownMenu.Item>
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
