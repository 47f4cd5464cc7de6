import { afterEach, describe, expect, it } from 'vitest';
import { createLogger, logLine } from './logger';

describe('log lines', () => {
  it.each([
    { label: 'resetAuthData', context: undefined, values: [], line: 'resetAuthData' },
    { label: 'L', context: { processId: 'p-1', intitiator: 'X' }, values: ['', { a: 1 }], line: 'p-1 (X) :: L : {"a":1}' },
    { label: 'L', context: { processId: 'p-1', intitiator: '' }, values: ['go'], line: 'p-1 :: L : go' },
    { label: 'L', context: { processId: 'p-1' }, values: [0, 'two'], line: 'p-1 :: L : two' },
    {
      label: 'SyncCell',
      context: { processId: 'abc123-lq2x1b0c', intitiator: 'SyncCell' },
      values: ['FORCE SYNC', { externalId: 'abc123' }],
      line: 'abc123-lq2x1b0c (SyncCell) :: SyncCell : FORCE SYNC : {"externalId":"abc123"}',
    },
  ])('$line', ({ label, context, values, line }) => {
    expect(logLine(label, context, values)).toBe(line);
  });

  it('writes an error as its message, name and stack', () => {
    const error = new Error('boom');
    expect(JSON.parse(logLine('L', undefined, [error]).slice('L : '.length))).toEqual({
      message: 'boom',
      name: 'Error',
      stack: error.stack,
    });
  });
});

describe('native entries', () => {
  afterEach(() => {
    delete window.__TESSARY__;
  });

  it('only info and warn reach the native log, with their level and a call site', async () => {
    const calls: [string, Record<string, unknown>][] = [];
    window.__TESSARY__ = {
      invoke: (command, args) => {
        calls.push([command, args]);
        return Promise.resolve(null);
      },
      listen: () => () => undefined,
    };
    function namedCaller(kind: 'trace' | 'debug' | 'error' | 'info' | 'warn') {
      createLogger(kind, kind)();
    }
    for (const kind of ['trace', 'debug', 'error', 'info', 'warn'] as const) namedCaller(kind);
    expect(calls.map(([command, args]) => [command, args.level, args.message])).toEqual([
      ['plugin:log|log', 3, 'info'],
      ['plugin:log|log', 4, 'warn'],
    ]);
    // The call site: the first named frame above the log function.
    expect(calls[0]?.[1].location).toMatch(/^namedCaller@.*logger\.test\.ts/);
  });
});
