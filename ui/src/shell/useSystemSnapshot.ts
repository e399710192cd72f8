// The system poller: one `system_snapshot` at a time, every interval while
// active. Ticks that fall while a sample is in flight are skipped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { commandApi, failureSaid, type SystemSnapshot } from '../bridge';
import type { Message } from '../catalogue/messages';

export const SNAPSHOT_INTERVAL_MS = 1800;

export interface SystemPoller {
  snapshot: SystemSnapshot | null;
  error: Message | null;
  loading: boolean;
  refresh: () => void;
}

export function useSystemSnapshot(active: boolean, interval = SNAPSHOT_INTERVAL_MS): SystemPoller {
  const [snapshot, setSnapshot] = useState<SystemSnapshot | null>(null);
  const [error, setError] = useState<Message | null>(null);
  const [loading, setLoading] = useState(false);
  const inFlight = useRef(false);

  const refresh = useCallback(() => {
    if (inFlight.current) return;
    inFlight.current = true;
    setLoading(true);
    commandApi
      .systemSnapshot()
      .then(
        (sample) => {
          setSnapshot(sample);
          setError(null);
        },
        (failure: unknown) => setError(failureSaid(failure)),
      )
      .finally(() => {
        inFlight.current = false;
        setLoading(false);
      });
  }, []);

  useEffect(() => {
    if (!active) return;
    refresh();
    const timer = window.setInterval(refresh, interval);
    return () => window.clearInterval(timer);
  }, [active, interval, refresh]);

  return { snapshot, error, loading, refresh };
}
