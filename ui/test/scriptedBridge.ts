// The job tests' view of the shared fake native side (fakeNative.ts):
// commands answered (or held) by the test, unanswered ones failing as the
// native side's do, subscriptions that can fail, and one ordered log.
import { installFakeNative, type FakeNative, type Handler } from './fakeNative';

export { deferred, type Deferred } from './fakeNative';

export interface FakeBridge extends FakeNative {
  /** The argument records of one command, in order (the fake's `argsOf`). */
  callsOf: FakeNative['argsOf'];
}

export function installBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const fake = installFakeNative(handlers);
  return Object.assign(fake, { callsOf: fake.argsOf });
}
