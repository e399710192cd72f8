// The one stand-in for the framework's script bridge, used by the tests and
// by the development preview: commands answered from a table of handlers
// (a returned promise is awaited, a thrown value is the command's failure),
// every call recorded, events delivered to the listeners that stand,
// subscriptions that can be refused, and one ordered log of them all.
// It uses no test library, so the preview can load it in a browser.
import type { WebviewBridge } from '../src/bridge/native';

/** Answers one command from its argument record. */
export type Handler = (args: Record<string, unknown>) => unknown;

type Message = { event: string; id: number; payload: unknown };

export interface FakeNativeOptions {
  /** The answer of the folder picker (null when not given). */
  dialog?: (options: Readonly<Record<string, unknown>>) => unknown;
  /** The answer of a command without a handler; when not given it fails as the native side does, "Command <command> not found". */
  missing?: (command: string) => unknown;
  /** Told of every stopped subscription. */
  onUnlisten?: (event: string, id: number) => void;
}

export interface FakeNative {
  /** The object installed as the script bridge. */
  bridge: WebviewBridge;
  /** "listen:<event>", "unlisten:<event>" and "invoke:<command>" in the order they happened. */
  log: string[];
  /** Every invocation in order, with its argument record. */
  calls: { command: string; args: Record<string, unknown> }[];
  /** The options of every folder picker opened, in order. */
  dialogs: Readonly<Record<string, unknown>>[];
  handlers: Map<string, Handler>;
  /** Events whose subscription fails with this text. */
  failingListens: Map<string, string>;
  /** Replaces or adds the handler of a command. */
  on: (command: string, handler: Handler) => void;
  /** The argument records of one command, in order. */
  argsOf: (command: string) => Record<string, unknown>[];
  /** Sends an event to every listener of it. */
  emit: (event: string, payload: unknown) => void;
  /** Listeners standing for an event, or for any event when none is named. */
  listeners: (event?: string) => number;
}

export function installFakeNative(handlers: Record<string, Handler> = {}, options: FakeNativeOptions = {}): FakeNative {
  const standing = new Map<number, { event: string; handler: (message: Message) => void }>();
  let nextId = 1;
  const fake: FakeNative = {
    bridge: {
      async invoke(command, args) {
        fake.log.push(`invoke:${command}`);
        fake.calls.push({ command, args });
        const handler = fake.handlers.get(command);
        if (handler) return handler(args);
        if (options.missing) return options.missing(command);
        throw `Command ${command} not found`;
      },
      async listen(event, handler) {
        const failure = fake.failingListens.get(event);
        if (failure !== undefined) throw failure;
        const id = nextId++;
        standing.set(id, { event, handler });
        fake.log.push(`listen:${event}`);
        return () => {
          if (!standing.delete(id)) return;
          fake.log.push(`unlisten:${event}`);
          options.onUnlisten?.(event, id);
        };
      },
      dialog: {
        async open(dialogOptions) {
          fake.dialogs.push(dialogOptions);
          return options.dialog ? options.dialog(dialogOptions) : null;
        },
      },
    },
    log: [],
    calls: [],
    dialogs: [],
    handlers: new Map(Object.entries(handlers)),
    failingListens: new Map(),
    on: (command, handler) => void fake.handlers.set(command, handler),
    argsOf: (command) => fake.calls.filter((call) => call.command === command).map((call) => call.args),
    emit(event, payload) {
      for (const [id, entry] of [...standing]) if (entry.event === event) entry.handler({ event, id, payload });
    },
    listeners: (event) => [...standing.values()].filter((entry) => event === undefined || entry.event === event).length,
  };
  window.__WEBVIEW__ = fake.bridge;
  return fake;
}

/** A promise with its settle functions, for answers the test releases itself. */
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
