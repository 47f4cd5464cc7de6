// "Start at login" in the profile menu: the session's autostart entry, on or off.
import * as DropdownMenu from '@radix-ui/react-dropdown-menu';
import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { autostartGet, autostartSet } from '../../bridge/commands';
import { createLogger, logContext } from '../../bridge/logger';

export function StartAtLoginItem() {
  const { t } = useTranslation();
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    autostartGet()
      .then((answer) => current && setEnabled(answer.enabled))
      .catch((error: unknown) => createLogger('warn', 'autostartGet', logContext('ProfileItem'))(error));
    return () => {
      current = false;
    };
  }, []);

  const change = async (wanted: boolean) => {
    setFailure(null);
    try {
      await autostartSet(wanted);
      setEnabled(wanted);
    } catch (error) {
      // Nothing changed: the switch stays where it was and says why.
      createLogger('warn', 'autostartSet', logContext('ProfileItem'))(error);
      setFailure(error instanceof Error ? error.message : String(error));
    }
  };

  return (
    <>
      <DropdownMenu.CheckboxItem
        className="menu-item menu-switch"
        checked={enabled ?? false}
        disabled={enabled === null}
        // The menu stays open: the switch shows its new position, or the failure.
        onSelect={(event) => event.preventDefault()}
        onCheckedChange={(checked) => void change(checked === true)}
      >
        <span className="switch-track" aria-hidden="true">
          <span className="switch-knob" />
        </span>
        {t('auth.profile.select-box.start-at-login')}
      </DropdownMenu.CheckboxItem>
      {failure && (
        <div className="menu-failure" role="alert">
          {failure}
        </div>
      )}
    </>
  );
}
