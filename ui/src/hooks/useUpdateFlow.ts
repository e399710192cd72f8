// The interface's side of the self-updater: follows the updater's status and
// download progress, runs check, download, install and discard, and the
// interface's own automatic check shortly after start. Lives in the root, so
// its subscriptions and running calls outlive page switches.
import { useCallback, useEffect, useRef, useState } from 'react';
import { commandApi, errorText, isCancelledError, type UpdateProgress, type UpdateStatus } from '../bridge';
import { follow } from './follow';

/** How long after start (or after automatic checks are switched on) the automatic check runs. */
export const AUTO_CHECK_DELAY_MS = 1200;

/**
 * After a successful install the program ends 600 ms later, or after at most
 * 2 s more while running jobs are cancelled. Still running this long after
 * the answer, the install only opened the downloaded image for the user.
 */
export const HANDOFF_GRACE_MS = 5000;

/**
 * The updater's answer to a download that a discard (or a newer check)
 * stopped, exactly as it writes it; no real failure reads so.
 */
export const DOWNLOAD_CANCELLED = 'The download was cancelled.';

/** The status a check answers when a newer check stopped it; the newer one publishes its own. */
export const CHECK_CANCELLED = 'The check for updates was cancelled.';

export interface UpdateFlow {
  status: UpdateStatus | null;
  checking: boolean;
  downloading: boolean;
  installing: boolean;
  installError: string | null;
  /** The downloaded image the last install opened for the user instead of swapping it in, or null. */
  installOpened: string | null;
  progress: UpdateProgress | null;
  percent: number | null;
  check: () => void;
  download: () => void;
  install: () => void;
  clear: () => void;
}

/** Whole percent of a download, at most 100; null while the total is unknown. */
export function percentOf(progress: UpdateProgress | null): number | null {
  if (!progress || !(progress.total > 0)) return null;
  return Math.min(100, Math.round((progress.downloaded * 100) / progress.total));
}

/** The version the shell announces: that of an offered or downloaded release. */
export function announcedVersion(status: UpdateStatus | null): string | null {
  return status && (status.state === 'available' || status.state === 'ready') ? status.availableVersion : null;
}

export function useUpdateFlow(feedUrl: string, autoCheck = true): UpdateFlow {
  const [status, setStatusState] = useState<UpdateStatus | null>(null);
  const [checking, setChecking] = useState(false);
  const [downloading, setDownloading] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [installError, setInstallError] = useState<string | null>(null);
  const [installOpened, setInstallOpened] = useState<string | null>(null);
  const [progress, setProgress] = useState<UpdateProgress | null>(null);

  // Mirrors of the flags and the status, read by the operations at the moment they are asked for.
  const statusRef = useRef<UpdateStatus | null>(null);
  const checkingRef = useRef(false);
  const downloadingRef = useRef(false);
  const installingRef = useRef(false);
  // The running download was discarded from this page.
  const discardedRef = useRef(false);
  // A check has run since start: the automatic one is then not needed any more.
  const checkedRef = useRef(false);
  const graceTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const setStatus = useCallback((next: UpdateStatus | null) => {
    statusRef.current = next;
    setStatusState(next);
  }, []);

  useEffect(() => {
    commandApi.updateStatus().then(
      (stored) => {
        if (stored !== null) setStatus(stored);
      },
      () => undefined,
    );
    const stopProgress = follow(() => commandApi.onUpdateProgress(setProgress));
    const stopStatus = follow(() => commandApi.onUpdateStatus(setStatus));
    return () => {
      stopProgress();
      stopStatus();
      if (graceTimer.current !== null) clearTimeout(graceTimer.current);
    };
  }, [setStatus]);

  const storedStatus = useCallback(
    () => commandApi.updateStatus().then(setStatus, () => setStatus(null)),
    [setStatus],
  );

  const check = useCallback(() => {
    if (checkingRef.current) return;
    checkingRef.current = true;
    checkedRef.current = true;
    setChecking(true);
    commandApi
      .updateCheck()
      .then(
        (outcome) => {
          if (!(outcome.status.state === 'error' && outcome.status.message === CHECK_CANCELLED)) setStatus(outcome.status);
        },
        () => storedStatus(),
      )
      .finally(() => {
        checkingRef.current = false;
        setChecking(false);
      });
  }, [setStatus, storedStatus]);

  const download = useCallback(() => {
    if (downloadingRef.current) return;
    downloadingRef.current = true;
    discardedRef.current = false;
    setDownloading(true);
    setInstallError(null);
    setProgress(null);
    commandApi
      .updateDownload()
      .then(
        (done) => {
          // Discarded while it ended: what Discard cleared does not come back.
          if (!discardedRef.current) setStatus(done);
        },
        (failure: unknown) => {
          // A stopped download is no failure: the status the native side
          // publishes (none after a discard, a newer check's) stands.
          if (isCancelledError(failure, discardedRef.current) || errorText(failure) === DOWNLOAD_CANCELLED) return;
          setInstallError(errorText(failure));
          return storedStatus();
        },
      )
      .finally(() => {
        downloadingRef.current = false;
        setDownloading(false);
        setProgress(null);
      });
  }, [setStatus, storedStatus]);

  const install = useCallback(() => {
    const ready = statusRef.current;
    if (installingRef.current || !ready?.path) return;
    installingRef.current = true;
    setInstalling(true);
    setInstallOpened(null);
    const done = () => {
      installingRef.current = false;
      setInstalling(false);
    };
    commandApi.updateInstall().then(
      (image) => {
        // An unsigned release is never swapped in: its image was opened for
        // the user and the program goes on, which the page then says. A
        // signed one is handed over and the program ends, unless it does not
        // run from a bundle: then it too was only opened.
        const opened = () => {
          setInstallOpened(typeof image === 'string' && image !== '' ? image : (ready.path ?? ''));
          done();
        };
        if (!ready.signed) opened();
        else graceTimer.current = setTimeout(opened, HANDOFF_GRACE_MS);
      },
      (failure: unknown) => {
        setInstallError(errorText(failure));
        done();
      },
    );
  }, []);

  const clear = useCallback(() => {
    if (downloadingRef.current) discardedRef.current = true;
    setInstallError(null);
    setInstallOpened(null);
    commandApi.updateClear().catch(() => undefined);
    setStatus(null);
  }, [setStatus]);

  // The automatic check: once per start, shortly after the start-up record
  // has arrived (or automatic checks were switched on), and only while no
  // status is known and no check has run yet.
  useEffect(() => {
    if (feedUrl === '' || !autoCheck || status !== null || checking || checkedRef.current) return;
    const timer = setTimeout(() => {
      if (statusRef.current === null && !checkedRef.current) check();
    }, AUTO_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [feedUrl, autoCheck, status, checking, check]);

  return {
    status,
    checking,
    downloading,
    installing,
    installError,
    installOpened,
    progress,
    percent: percentOf(progress),
    check,
    download,
    install,
    clear,
  };
}
