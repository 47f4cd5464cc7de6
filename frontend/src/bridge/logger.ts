// The labelled logger: one line per call, "<processId> (<initiator>) :: <label> : <values>",
// sent to the native log for the info and warn kinds only.
import { writeLog } from './commands';

export type LogKind = 'trace' | 'debug' | 'info' | 'warn' | 'error';

export interface LogContext {
  processId?: string;
  intitiator?: string;
}

const nativeLevel: Partial<Record<LogKind, 3 | 4>> = { info: 3, warn: 4 };

// "<prefix>-<now in base 36>": ties together the lines of one piece of work.
export function newProcessId(prefix = '\u229b'): string {
  return `${prefix}-${Date.now().toString(36)}`;
}

export function logContext(intitiator: string, prefix?: string): LogContext {
  return { processId: newProcessId(prefix), intitiator };
}

function asText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return JSON.stringify({ message: value.message, name: value.name, stack: value.stack });
  return JSON.stringify(value) ?? String(value);
}

export function logLine(label: string, context: LogContext | undefined, values: unknown[]): string {
  let line = label;
  if (context) {
    const initiator = context.intitiator ? ` (${context.intitiator})` : '';
    line = `${context.processId ?? ''}${initiator} :: ${label}`;
  }
  const [first, ...rest] = values;
  if (first !== undefined && first !== null && first !== '' && first !== 0 && first !== false) {
    line += ` : ${asText(first)}`;
  }
  for (const value of rest) line += ` : ${typeof value === 'string' ? value : JSON.stringify(value)}`;
  return line;
}

// The first named frame of the stack above the log call, "function@place". The two frames
// skipped are this function and the log function (their names are gone once minified).
function callSite(): string {
  const frames = (new Error().stack ?? '').split('\n').filter((frame) => /@|^\s*at /.test(frame)).slice(2);
  for (const frame of frames) {
    const chrome = /^\s*at (\S+) \((.+)\)$/.exec(frame);
    const webkit = /^([^@\s]+)@(.+)$/.exec(frame);
    const [name, place] = chrome ? [chrome[1], chrome[2]] : webkit ? [webkit[1], webkit[2]] : [];
    if (name && place) return `${name}@${place}`;
  }
  return 'webview::unknown';
}

export function createLogger(kind: LogKind, label: string, context?: LogContext) {
  return (...values: unknown[]): void => {
    const level = nativeLevel[kind];
    if (level === undefined) return;
    writeLog(level, logLine(label, context, values), callSite()).catch((error: unknown) =>
      console.warn('log entry not written', error),
    );
  };
}
