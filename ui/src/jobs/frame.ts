// The next animation frame, or a timer when frames stall (a busy or hidden
// window), whichever comes first.
export type CancelFrame = () => void;

/** How long a value waits at most when no frame comes. */
export const FRAME_FALLBACK_MS = 100;

/** Runs `run` once, on the next frame or after FRAME_FALLBACK_MS; answers its cancellation. */
export function onNextFrame(run: () => void): CancelFrame {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    cancel();
    run();
  };
  const timer = setTimeout(once, FRAME_FALLBACK_MS);
  const frame =
    typeof window !== 'undefined' && typeof window.requestAnimationFrame === 'function'
      ? window.requestAnimationFrame(once)
      : null;
  function cancel() {
    clearTimeout(timer);
    if (frame !== null) window.cancelAnimationFrame(frame);
  }
  return () => {
    ran = true;
    cancel();
  };
}
