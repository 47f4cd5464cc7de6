// Shift+Ctrl+P while the layout is shown: the desktop registers it system-wide; where it
// cannot (headless, Wayland) the page listens for the keys itself.
import { useEffect } from 'react';
import { setResetShortcut } from '../bridge/commands';
import { onResetShortcut } from '../bridge/events';

export function isResetKeys(event: KeyboardEvent): boolean {
  return event.shiftKey && (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'p';
}

export function useResetShortcut(run: () => void) {
  useEffect(() => {
    let live = true;
    let removeKeys: (() => void) | undefined;
    const unlisten = onResetShortcut(run);
    const listenInPage = () => {
      const onKey = (event: KeyboardEvent) => {
        if (!isResetKeys(event)) return;
        event.preventDefault();
        run();
      };
      window.addEventListener('keydown', onKey);
      removeKeys = () => window.removeEventListener('keydown', onKey);
    };
    setResetShortcut(true).then(
      ({ registered }) => live && !registered && listenInPage(),
      () => live && listenInPage(),
    );
    return () => {
      live = false;
      unlisten();
      removeKeys?.();
      // Failures of the registration are not reported.
      setResetShortcut(false).catch(() => undefined);
    };
  }, [run]);
}
