// The Full Disk Access probe shared by the settings page and the first-run
// dialog: checked when it starts and again whenever the window comes back to
// the front (as after a visit to the system settings). Only the newest check
// may set the state: a slow answer of an earlier check does not overwrite a
// later one.
import { useCallback, useEffect, useRef, useState } from 'react';
import { commandApi, type PermissionStatus } from '../bridge';

export type Access = PermissionStatus['fullDiskAccess'];

export interface FullDiskAccess {
  /** The last answer; a failed check keeps it. Null before the first answer. */
  access: Access | null;
  checking: boolean;
  /** True when the newest check failed. */
  failed: boolean;
  recheck: () => void;
}

/**
 * Probes while `enabled`. `onFailure` receives the failure of a check
 * (the settings page shows it; the first-run dialog shows `failed`).
 */
export function useFullDiskAccess(enabled = true, onFailure?: (failure: unknown) => void): FullDiskAccess {
  const [access, setAccess] = useState<Access | null>(null);
  const [checking, setChecking] = useState(enabled);
  const [failed, setFailed] = useState(false);
  const checkNo = useRef(0);
  const reportFailure = useRef(onFailure);
  useEffect(() => {
    reportFailure.current = onFailure;
  }, [onFailure]);

  const probe = useCallback(() => {
    const no = ++checkNo.current;
    commandApi.permissionStatus().then(
      (status) => {
        if (no !== checkNo.current) return;
        setAccess(status.fullDiskAccess);
        setFailed(false);
        setChecking(false);
      },
      (failure: unknown) => {
        if (no !== checkNo.current) return;
        setFailed(true);
        setChecking(false);
        reportFailure.current?.(failure);
      },
    );
  }, []);

  const recheck = useCallback(() => {
    setChecking(true);
    probe();
  }, [probe]);

  useEffect(() => {
    if (!enabled) return;
    probe();
    window.addEventListener('focus', recheck);
    return () => window.removeEventListener('focus', recheck);
  }, [enabled, probe, recheck]);

  return { access, checking, failed, recheck };
}
