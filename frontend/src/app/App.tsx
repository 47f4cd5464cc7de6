import { QueryClientProvider, type QueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { BrowserRouter } from 'react-router';
import { onAuthState } from '../bridge/events';
import { ShortNoticeHost } from '../components/ShortNotice';
import { useAuth } from '../state/auth';
import { AppRoutes } from './AppRoutes';
import { runUpgradeCheck } from './upgrade';

// The providers from the outside in: router, query cache, then the application, which shows
// an empty frame until the upgrade check is over.
export function App({ queryClient }: { queryClient: QueryClient }) {
  const [ready, setReady] = useState(false);
  const setSignedIn = useAuth((state) => state.setSignedIn);

  useEffect(() => {
    void runUpgradeCheck().finally(() => setReady(true));
    return onAuthState(({ signedIn }) => setSignedIn(signedIn));
  }, [setSignedIn]);

  return (
    <BrowserRouter>
      <QueryClientProvider client={queryClient}>
        {ready ? <AppRoutes /> : <div className="app-frame" />}
        <ShortNoticeHost />
      </QueryClientProvider>
    </BrowserRouter>
  );
}
