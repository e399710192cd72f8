// The one module that touches the framework's script bridge
// (window.__WEBVIEW__): invoke a command, listen to an event, open a dialog.

/** What a listener receives from the bridge; handlers here get the payload alone. */
interface BridgeEvent {
  event: string;
  id: number;
  payload: unknown;
}

type Unlisten = () => unknown;

export interface WebviewBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<Unlisten>;
  dialog: { open(options: Readonly<Record<string, unknown>>): Promise<unknown> };
}

declare global {
  interface Window {
    __WEBVIEW__?: WebviewBridge;
  }
}

/** A function that ends a subscription; calling it twice does nothing more. */
export type StopListening = () => void;

function bridge(): WebviewBridge {
  const found = typeof window === 'undefined' ? undefined : window.__WEBVIEW__;
  if (!found) throw new Error('The native bridge is not available.');
  return found;
}

/** Invokes a command; resolves to its JSON result or rejects with its error value. */
export async function invoke<T>(command: string, args: Record<string, unknown>): Promise<T> {
  return (await bridge().invoke(command, args)) as T;
}

/**
 * Subscribes to an event; resolves once the native side has registered the
 * listener, to a function that stops it. A failed unsubscribe is ignored.
 */
export async function listen<T>(event: string, handler: (payload: T) => void): Promise<StopListening> {
  const unlisten = await bridge().listen(event, (message) => handler(message.payload as T));
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    try {
      void Promise.resolve(unlisten()).catch(() => undefined);
    } catch {
      // The page is going away or the listener is already gone.
    }
  };
}

/** Opens the native file dialog with a frozen copy of the options. */
export async function openDialog(options: Record<string, unknown>): Promise<unknown> {
  return bridge().dialog.open(Object.freeze({ ...options }));
}
