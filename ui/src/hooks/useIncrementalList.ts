// Draws a long list a slice at a time: the first rows at once, the next slice
// when the end of the list comes near the visible area (or on request).
import { useCallback, useEffect, useRef, useState } from 'react';

export interface IncrementalList {
  /** How many rows to draw now. */
  shown: number;
  /** Draws the next slice. */
  more: () => void;
  /** Attach to the element after the last drawn row. */
  sentinel: (element: HTMLElement | null) => void;
}

export function useIncrementalList(total: number, step = 50): IncrementalList {
  const [count, setCount] = useState(step);
  const [target, setTarget] = useState<HTMLElement | null>(null);
  const more = useCallback(() => setCount((n) => n + step), [step]);
  const moreRef = useRef(more);
  useEffect(() => {
    moreRef.current = more;
  }, [more]);

  useEffect(() => {
    if (!target || count >= total || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) moreRef.current();
      },
      { rootMargin: '400px 0px' },
    );
    observer.observe(target);
    return () => observer.disconnect();
  }, [target, count, total]);

  return { shown: Math.min(count, total), more, sentinel: setTarget };
}
