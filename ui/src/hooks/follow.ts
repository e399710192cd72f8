// A bridge event subscription tied to an effect's life.
import type { StopListening } from '../bridge';

/** Subscribes for the life of the effect; a subscription that stands only after the end is stopped at once. */
export function follow(subscribe: () => Promise<StopListening>): () => void {
  let stop: StopListening | null = null;
  let gone = false;
  subscribe().then(
    (stopListening) => {
      if (gone) stopListening();
      else stop = stopListening;
    },
    () => undefined,
  );
  return () => {
    gone = true;
    stop?.();
  };
}
