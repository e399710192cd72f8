// The bridge tests' view of the shared fake native side (fakeNative.ts):
// answers from a table of values (a Rejection fails), null for any other
// command, and spies on invoke, unlisten and the folder picker.
import { vi } from 'vitest';
import type { WebviewBridge } from '../src/bridge/native';
import { installFakeNative } from './fakeNative';

export interface FakeBridge {
  bridge: WebviewBridge;
  invoke: ReturnType<typeof vi.fn>;
  unlisten: ReturnType<typeof vi.fn>;
  dialogOpen: ReturnType<typeof vi.fn>;
  emit: (event: string, payload: unknown) => void;
  listeners: () => number;
}

export function installFakeBridge(answers: Record<string, unknown> = {}): FakeBridge {
  const unlisten = vi.fn();
  const handlers = Object.fromEntries(
    Object.entries(answers).map(([command, answer]) => [
      command,
      () => {
        if (answer instanceof Rejection) throw answer.value;
        return answer;
      },
    ]),
  );
  const fake = installFakeNative(handlers, { missing: () => null, onUnlisten: unlisten });
  const invoke = vi.fn(fake.bridge.invoke);
  const dialogOpen = vi.fn(async () => null as unknown);
  fake.bridge.invoke = invoke;
  fake.bridge.dialog.open = dialogOpen;
  return { bridge: fake.bridge, invoke, unlisten, dialogOpen, emit: fake.emit, listeners: () => fake.listeners() };
}

/** An answer that rejects with the given value. */
export class Rejection {
  constructor(readonly value: unknown) {}
}
