// A stand-in for the native side in page tests: answers commands from a table
// of handlers, records every call, delivers events and opens no dialog unless
// told to. Pages are drawn inside the toast stack and the language context.
import { configure, render, type RenderResult } from '@testing-library/react';
import type { ReactElement } from 'react';
import { I18nProvider } from '../src/i18n/I18nProvider';
import { ToastProvider } from '../src/toast/ToastProvider';

// Other builds share this machine; give answers time to arrive.
configure({ asyncUtilTimeout: 4000 });

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeWebview {
  /** Every invocation in order, with its argument record. */
  calls: { command: string; args: Record<string, unknown> }[];
  /** The argument records of one command, in order. */
  argsOf(command: string): Record<string, unknown>[];
  /** Sends an event to every listener of it. */
  emit(event: string, payload: unknown): void;
  /** Number of listeners currently subscribed to an event. */
  listeners(event: string): number;
  /** Replaces or adds the handler of a command. */
  on(command: string, handler: Handler): void;
}

/**
 * Installs the fake bridge. A handler's return value is the answer (a promise
 * is awaited); a thrown value becomes the command's failure. Commands without
 * a handler fail with "no handler for {command}".
 */
export function installWebview(handlers: Record<string, Handler> = {}, dialog?: () => unknown): FakeWebview {
  const table = new Map(Object.entries(handlers));
  const subscribers = new Map<string, Set<(message: { event: string; id: number; payload: unknown }) => void>>();
  const calls: FakeWebview['calls'] = [];
  let nextId = 1;
  window.__WEBVIEW__ = {
    async invoke(command, args) {
      calls.push({ command, args });
      const handler = table.get(command);
      if (!handler) throw `no handler for ${command}`;
      return handler(args);
    },
    async listen(event, handler) {
      const set = subscribers.get(event) ?? new Set();
      subscribers.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    dialog: {
      async open() {
        return dialog ? dialog() : null;
      },
    },
  };
  return {
    calls,
    argsOf: (command) => calls.filter((call) => call.command === command).map((call) => call.args),
    emit(event, payload) {
      for (const handler of [...(subscribers.get(event) ?? [])]) handler({ event, id: nextId++, payload });
    },
    listeners: (event) => subscribers.get(event)?.size ?? 0,
    on: (command, handler) => table.set(command, handler),
  };
}

/** A promise with its settle functions, for answers the test releases itself. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

/** Draws a page the way the interface root does: toasts outside, language inside. */
export function renderPage(page: ReactElement, lang: 'en' | 'zh' | string = 'en'): RenderResult {
  return render(
    <ToastProvider>
      <I18nProvider lang={lang}>{page}</I18nProvider>
    </ToastProvider>,
  );
}
