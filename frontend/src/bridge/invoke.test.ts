import { afterEach, describe, expect, it } from 'vitest';
import { readEnvVariable } from './commands';
import { CommandError, invoke, listen } from './invoke';

describe('bridge', () => {
  afterEach(() => {
    delete window.__TESSARY__;
  });

  it('passes the command name and its named arguments through', async () => {
    const seen: unknown[] = [];
    window.__TESSARY__ = {
      invoke: (command, args) => {
        seen.push([command, args]);
        return Promise.resolve('tessarydrive');
      },
      listen: () => () => undefined,
    };
    await expect(readEnvVariable('CLIENT_ID')).resolves.toBe('tessarydrive');
    expect(seen).toEqual([['read_env_variable', { key: 'CLIENT_ID' }]]);
  });

  it('turns a rejected command into an error whose message is the native text', async () => {
    window.__TESSARY__ = {
      invoke: () => Promise.reject('command nope not found'),
      listen: () => () => undefined,
    };
    const failure = invoke('nope').catch((error: unknown) => error);
    await expect(failure).resolves.toBeInstanceOf(CommandError);
    await expect(failure).resolves.toMatchObject({ message: 'command nope not found', command: 'nope' });
  });

  it('fails clearly when the page runs without a bridge', async () => {
    await expect(invoke('read_env_variable', { key: 'CLIENT_ID' })).rejects.toThrow(/bridge is missing/);
    expect(() => listen('log://log', () => undefined)).toThrow(/bridge is missing/);
  });

  it('hands events to the handler and gives back the unlisten function', () => {
    const handlers = new Map<string, (payload: unknown) => void>();
    let unlistened = false;
    window.__TESSARY__ = {
      invoke: () => Promise.resolve(null),
      listen: (event, handler) => {
        handlers.set(event, handler);
        return () => {
          unlistened = true;
        };
      },
    };
    const received: unknown[] = [];
    const unlisten = listen<{ message: string }>('log://log', (payload) => received.push(payload.message));
    handlers.get('log://log')?.({ message: 'hello', level: 3 });
    unlisten();
    expect(received).toEqual(['hello']);
    expect(unlistened).toBe(true);
  });
});
