// A scripted stand-in for the framework's script bridge: commands answered
// (or held) by the test, subscriptions that can fail, and one ordered log.
import type { WebviewBridge } from '../src/bridge/native';

type Handler = (args: Record<string, unknown>) => unknown;

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export interface FakeBridge {
  /** "listen:<event>", "unlisten:<event>" and "invoke:<command>" in the order they happened. */
  log: string[];
  calls: { command: string; args: Record<string, unknown> }[];
  handlers: Map<string, Handler>;
  /** Events whose subscription fails with this text. */
  failingListens: Map<string, string>;
  emit: (event: string, payload: unknown) => void;
  listeners: (event: string) => number;
  callsOf: (command: string) => Record<string, unknown>[];
}

export function installBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const listeners = new Map<number, { event: string; handler: (message: { event: string; id: number; payload: unknown }) => void }>();
  let nextId = 1;
  const fake: FakeBridge = {
    log: [],
    calls: [],
    handlers: new Map(Object.entries(handlers)),
    failingListens: new Map(),
    emit(event, payload) {
      for (const [id, entry] of [...listeners]) if (entry.event === event) entry.handler({ event, id, payload });
    },
    listeners: (event) => [...listeners.values()].filter((entry) => entry.event === event).length,
    callsOf: (command) => fake.calls.filter((call) => call.command === command).map((call) => call.args),
  };
  const bridge: WebviewBridge = {
    async invoke(command, args) {
      fake.log.push(`invoke:${command}`);
      fake.calls.push({ command, args });
      const handler = fake.handlers.get(command);
      if (!handler) throw `Command ${command} not found`;
      return handler(args);
    },
    async listen(event, handler) {
      const failure = fake.failingListens.get(event);
      if (failure !== undefined) throw failure;
      const id = nextId++;
      listeners.set(id, { event, handler });
      fake.log.push(`listen:${event}`);
      return () => {
        listeners.delete(id);
        fake.log.push(`unlisten:${event}`);
      };
    },
    dialog: { open: async () => null },
  };
  window.__WEBVIEW__ = bridge;
  return fake;
}
