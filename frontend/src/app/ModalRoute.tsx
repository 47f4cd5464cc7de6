// "/modal/:component": the modal chosen by the path's last segment, over the screen recorded
// as backgroundLocation. Unknown segments show nothing.
import { useLocation, useNavigate, useParams } from 'react-router';
import { ConfirmDesynced } from '../screens/boxes/ConfirmDesynced';
import { About } from '../screens/profile/About';
import { SystemInfo } from '../screens/profile/SystemInfo';
import { Mfa } from '../screens/login/Mfa';
import type { NavigationState } from '../screens/login/navigation';
import type { BoxRow } from '../state/boxes';

export function ModalRoute() {
  const { component } = useParams();
  const location = useLocation();
  const navigate = useNavigate();
  const dismiss = () => navigate(-1);
  const state = location.state as NavigationState | null;
  switch (component) {
    case 'about':
      return <About dismiss={dismiss} />;
    case 'system_info':
      return <SystemInfo dismiss={dismiss} />;
    case 'otp_auth':
      return <Mfa state={state} dismiss={dismiss} />;
    case 'confirm_desynced':
      return <ConfirmDesynced item={(location.state as { item?: BoxRow } | null)?.item} dismiss={dismiss} />;
    default:
      return null;
  }
}
