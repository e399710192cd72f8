// A stand-in for the framework's script bridge: records invocations, answers
// them from a table, and delivers events to the listeners that stand.
import { vi } from 'vitest';
import type { WebviewBridge } from '../src/bridge/native';

type Handler = (message: { event: string; id: number; payload: unknown }) => void;

export interface FakeBridge {
  bridge: WebviewBridge;
  invoke: ReturnType<typeof vi.fn>;
  unlisten: ReturnType<typeof vi.fn>;
  dialogOpen: ReturnType<typeof vi.fn>;
  emit: (event: string, payload: unknown) => void;
  listeners: () => number;
}

export function installFakeBridge(answers: Record<string, unknown> = {}): FakeBridge {
  const handlers = new Map<number, { event: string; handler: Handler }>();
  let nextId = 1;
  const invoke = vi.fn(async (command: string) => {
    if (command in answers) {
      const answer = answers[command];
      if (answer instanceof Rejection) throw answer.value;
      return answer;
    }
    return null;
  });
  const unlisten = vi.fn();
  const dialogOpen = vi.fn(async () => null as unknown);
  const bridge: WebviewBridge = {
    invoke,
    listen: async (event, handler) => {
      const id = nextId++;
      handlers.set(id, { event, handler });
      return () => {
        unlisten(event, id);
        handlers.delete(id);
        return Promise.resolve();
      };
    },
    dialog: { open: dialogOpen },
  };
  window.__WEBVIEW__ = bridge;
  return {
    bridge,
    invoke,
    unlisten,
    dialogOpen,
    emit: (event, payload) => {
      for (const [id, entry] of [...handlers]) if (entry.event === event) entry.handler({ event, id, payload });
    },
    listeners: () => handlers.size,
  };
}

/** An answer that rejects with the given value. */
export class Rejection {
  constructor(readonly value: unknown) {}
}
