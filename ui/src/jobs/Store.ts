// A value outside React that components read through useSyncExternalStore:
// each change makes a new state object, so an unchanged state is the same one.
export type Listener = () => void;

export class Store<S extends object> {
  private state: S;
  private readonly listeners = new Set<Listener>();

  constructor(initial: S) {
    this.state = initial;
  }

  /** The current state; the same object until something changes. */
  readonly getState = (): S => this.state;

  /** Calls the listener after every change; answers the function that stops it. */
  readonly subscribe = (listener: Listener): (() => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  /** Merges the patch into a new state and tells every listener. */
  set(changes: Partial<S>): void {
    this.state = { ...this.state, ...changes };
    for (const listener of [...this.listeners]) listener();
  }
}
