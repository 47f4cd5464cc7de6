import { describe, expect, it } from 'vitest';
import { makeQueryClient, retryDelay } from './queries';

describe('query cache', () => {
  it('retries three times after 1, 2 and 4 s, doubling up to 30 s', () => {
    expect([0, 1, 2, 5, 10].map(retryDelay)).toEqual([1000, 2000, 4000, 30000, 30000]);
    const options = makeQueryClient().getDefaultOptions().queries;
    expect(options).toMatchObject({ staleTime: 0, retry: 3, refetchOnWindowFocus: true, networkMode: 'online' });
  });
});
