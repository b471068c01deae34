import { QueryClient } from "@tanstack/react-query";

// One client per window: results stale after 60 s, kept 300 s after their last user, one retry,
// no refetch on focus (the windows gain focus often), refetch when the network comes back.
export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: 60_000,
        gcTime: 300_000,
        retry: 1,
        refetchOnWindowFocus: false,
        refetchOnReconnect: true,
      },
      mutations: { retry: 1 },
    },
  });
}
