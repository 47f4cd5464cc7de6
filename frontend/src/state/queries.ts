// The query cache shared by every screen: stale at once, fetched again on display and on
// focus, three retries after 1, 2 and 4 s (doubling, at most 30 s). React Query holds a due
// retry while the window is unfocused or the system is offline.
import { QueryClient, useQuery } from '@tanstack/react-query';
import { getProfile, systemInfo, type Profile } from '../bridge/commands';

export function retryDelay(failures: number): number {
  return Math.min(1000 * 2 ** failures, 30_000);
}

export function makeQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: { staleTime: 0, refetchOnWindowFocus: true, retry: 3, retryDelay, networkMode: 'online' },
    },
  });
}

export const emptyProfile: Profile = {
  avatar: null,
  sname: '',
  fname: '',
  bio: '',
  complete_name: '',
  emails: [],
  login: '',
};

export function useProfile() {
  return useQuery({
    queryKey: ['profile'],
    queryFn: getProfile,
    gcTime: 60 * 60 * 1000,
    refetchOnWindowFocus: false,
    placeholderData: emptyProfile,
  });
}

// What the program says about itself and the system; it does not change while it runs.
export function useSystemInfo() {
  return useQuery({ queryKey: ['system_info'], queryFn: systemInfo, staleTime: Infinity, gcTime: Infinity });
}
