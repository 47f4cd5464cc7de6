// While the signed-in layout is shown, the desktop may send the user to the sync errors
// screen (a click on the notification of new errors); any other path is ignored.
import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { onNavigate } from '../bridge/events';

const reachable = new Set(['/sync-errors']);

export function useNativeNavigation() {
  const navigate = useNavigate();
  useEffect(() => onNavigate(({ path }) => typeof path === 'string' && reachable.has(path) && navigate(path)), [navigate]);
}
