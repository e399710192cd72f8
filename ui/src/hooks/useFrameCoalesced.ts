// A value that may be pushed thousands of times a second but is rendered at
// most once per animation frame: only the latest push of a frame is drawn.
// When frames stall (a busy or hidden window), a timer takes the value over
// after FRAME_FALLBACK_MS, so the state never lags further behind.
import { useCallback, useEffect, useRef, useState } from 'react';

type Cancel = () => void;

export const FRAME_FALLBACK_MS = 100;

function onNextFrame(run: () => void): Cancel {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    cancel();
  };
  const timer = setTimeout(() => {
    once();
    run();
  }, FRAME_FALLBACK_MS);
  const frame =
    typeof window !== 'undefined' && typeof window.requestAnimationFrame === 'function'
      ? window.requestAnimationFrame(() => {
          once();
          run();
        })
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

export interface FrameCoalesced<T> {
  value: T | null;
  /** Keeps the value; it is drawn on the next frame. Cheap enough for every event. */
  push: (value: T) => void;
  /** Drops any pending value and shows nothing at once. */
  reset: () => void;
}

export function useFrameCoalesced<T>(): FrameCoalesced<T> {
  const [value, setValue] = useState<T | null>(null);
  const pending = useRef<{ value: T } | null>(null);
  const cancelFrame = useRef<Cancel | null>(null);

  const push = useCallback((next: T) => {
    pending.current = { value: next };
    if (cancelFrame.current) return;
    cancelFrame.current = onNextFrame(() => {
      cancelFrame.current = null;
      const latest = pending.current;
      pending.current = null;
      if (latest) setValue(latest.value);
    });
  }, []);

  const reset = useCallback(() => {
    pending.current = null;
    cancelFrame.current?.();
    cancelFrame.current = null;
    setValue(null);
  }, []);

  useEffect(
    () => () => {
      cancelFrame.current?.();
      cancelFrame.current = null;
    },
    [],
  );

  return { value, push, reset };
}
