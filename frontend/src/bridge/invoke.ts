// The page's only way to the native side. Both the desktop window and headless mode install
// window.__TESSARY__ before any page script runs; these helpers give it types.

export interface TessaryBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __TESSARY__?: TessaryBridge;
  }
}

// A rejected command. The native side rejects with one JSON value (a string for every
// command of ours); callers read it as the error's message.
export class CommandError extends Error {
  readonly command: string;
  readonly value: unknown;

  constructor(command: string, value: unknown) {
    super(typeof value === 'string' ? value : JSON.stringify(value));
    this.name = 'CommandError';
    this.command = command;
    this.value = value;
  }
}

function bridge(): TessaryBridge {
  const installed = window.__TESSARY__;
  if (!installed) {
    throw new Error('The Tessary Drive bridge is missing: open this page from the application.');
  }
  return installed;
}

export async function invoke<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return (await bridge().invoke(command, args)) as T;
  } catch (error) {
    if (error instanceof Error) throw error;
    throw new CommandError(command, error);
  }
}

export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  return bridge().listen(event, (payload) => handler(payload as T));
}
