// The job tests' view of the shared fake native side (fakeNative.ts):
// commands answered (or held) by the test, subscriptions that can fail, and
// one ordered log.
import { installFakeNative, type FakeNative, type Handler } from './fakeNative';

export { deferred, type Deferred } from './fakeNative';

export interface FakeBridge extends FakeNative {
  /** The argument records of one command, in order. */
  callsOf: (command: string) => Record<string, unknown>[];
}

/** The shared fake whose unanswered commands fail as the native side's do. */
export function installBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const fake = installFakeNative(handlers, {
    missing: (command) => {
      throw `Command ${command} not found`;
    },
  });
  return Object.assign(fake, { callsOf: fake.argsOf });
}
