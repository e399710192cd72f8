// The interface's side of the self-updater: follows the updater's status and
// download progress, runs check, download, install and discard, and the
// interface's own automatic check shortly after start. Lives in the root, so
// its subscriptions and running calls outlive page switches.
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { commandApi, errorText, failureMessage, isCancelledError, type UpdateProgress, type UpdateStatus } from '../../bridge';
import type { Message } from '../../catalogue/messages';
import { Store } from '../../jobs';
import { follow } from '../../hooks/follow';

/** How long after start (or after automatic checks are switched on) the automatic check runs. */
export const AUTO_CHECK_DELAY_MS = 1200;

/**
 * After a successful install the program ends 600 ms later, or after at most
 * 2 s more while running jobs are cancelled. Still running this long after
 * the answer, the install only opened the downloaded image for the user.
 */
export const HANDOFF_GRACE_MS = 5000;

/**
 * The English of the updater's answer to a download that a discard (or a
 * newer check) stopped, exactly as it writes it; no real failure reads so.
 */
export const DOWNLOAD_CANCELLED = 'The download was cancelled.';

/** The status a check answers when a newer check stopped it; the newer one publishes its own. */
export const CHECK_CANCELLED = 'The check for updates was cancelled.';

export interface UpdateFlow {
  status: UpdateStatus | null;
  checking: boolean;
  downloading: boolean;
  installing: boolean;
  /** Why the last download or install failed, as a message the page says in its language; null when none did. */
  installError: Message | null;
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
/** A failure of a download or an install as a message: a native refusal's code and values, any other failure's text as "failed". */
export function updateFailure(failure: unknown): Message {
  const coded = failureMessage(failure);
  return coded ? { code: coded.code, args: coded.args } : { code: 'failed', args: [errorText(failure)] };
}

export function announcedVersion(status: UpdateStatus | null): string | null {
  return status && (status.state === 'available' || status.state === 'ready') ? status.availableVersion : null;
}

type FlowState = Pick<
  UpdateFlow,
  'status' | 'checking' | 'downloading' | 'installing' | 'installError' | 'installOpened' | 'progress'
> & {
  /** The running download was discarded from this page. */
  discarded: boolean;
  /** A check has run since start: the automatic one is then not needed any more. */
  checked: boolean;
};

export function useUpdateFlow(feedUrl: string, autoCheck = true): UpdateFlow {
  // Read by the operations at the moment they are asked for, drawn through useSyncExternalStore.
  const [flow] = useState(
    () =>
      new Store<FlowState>({
        status: null,
        checking: false,
        downloading: false,
        installing: false,
        installError: null,
        installOpened: null,
        progress: null,
        discarded: false,
        checked: false,
      }),
  );
  const state = useSyncExternalStore(flow.subscribe, flow.getState);
  const graceTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const setStatus = useCallback((status: UpdateStatus | null) => flow.set({ status }), [flow]);

  useEffect(() => {
    commandApi.updateStatus().then(
      (stored) => {
        if (stored !== null) setStatus(stored);
      },
      () => undefined,
    );
    const stopProgress = follow(() => commandApi.onUpdateProgress((progress) => flow.set({ progress })));
    const stopStatus = follow(() => commandApi.onUpdateStatus(setStatus));
    return () => {
      stopProgress();
      stopStatus();
      if (graceTimer.current !== null) clearTimeout(graceTimer.current);
    };
  }, [flow, setStatus]);

  const storedStatus = useCallback(
    () => commandApi.updateStatus().then(setStatus, () => setStatus(null)),
    [setStatus],
  );

  // A check of either kind: its answer becomes the known status, unless a
  // newer check stopped it (that one publishes its own) or nothing is known.
  const runCheck = useCallback(
    (ask: () => Promise<UpdateStatus | null>) => {
      if (flow.getState().checking) return;
      flow.set({ checking: true, checked: true });
      ask()
        .then(
          (answer) => {
            if (answer !== null && !(answer.state === 'error' && answer.message === CHECK_CANCELLED)) setStatus(answer);
          },
          () => storedStatus(),
        )
        .finally(() => flow.set({ checking: false }));
    },
    [flow, setStatus, storedStatus],
  );

  const check = useCallback(() => runCheck(() => commandApi.updateCheck().then((outcome) => outcome.status)), [runCheck]);

  const download = useCallback(() => {
    if (flow.getState().downloading) return;
    flow.set({ downloading: true, discarded: false, installError: null, progress: null });
    commandApi
      .updateDownload()
      .then(
        (done) => {
          // Discarded while it ended: what Discard cleared does not come back.
          if (!flow.getState().discarded) setStatus(done);
        },
        (failure: unknown) => {
          // A stopped download is no failure: the status the native side
          // publishes (none after a discard, a newer check's) stands.
          if (isCancelledError(failure, flow.getState().discarded) || errorText(failure) === DOWNLOAD_CANCELLED) return;
          flow.set({ installError: updateFailure(failure) });
          return storedStatus();
        },
      )
      .finally(() => flow.set({ downloading: false, progress: null }));
  }, [flow, setStatus, storedStatus]);

  const install = useCallback(() => {
    const { status: ready, installing } = flow.getState();
    if (installing || !ready?.path) return;
    flow.set({ installing: true, installOpened: null });
    commandApi.updateInstall().then(
      (image) => {
        // An unsigned release is never swapped in: its image was opened for
        // the user and the program goes on, which the page then says. A
        // signed one is handed over and the program ends, unless it does not
        // run from a bundle: then it too was only opened.
        const opened = () =>
          flow.set({ installOpened: typeof image === 'string' && image !== '' ? image : (ready.path ?? ''), installing: false });
        if (!ready.signed) opened();
        else graceTimer.current = setTimeout(opened, HANDOFF_GRACE_MS);
      },
      (failure: unknown) => flow.set({ installError: updateFailure(failure), installing: false }),
    );
  }, [flow]);

  const clear = useCallback(() => {
    flow.set({ discarded: flow.getState().downloading || flow.getState().discarded, installError: null, installOpened: null });
    commandApi.updateClear().catch(() => undefined);
    setStatus(null);
  }, [flow, setStatus]);

  // The automatic check: once per start, shortly after the start-up record
  // has arrived (or automatic checks were switched on), and only while no
  // status is known and no check has run yet. Whether it asks the feed is the
  // native side's decision, the same once-a-day rule as its start-up check:
  // on a day already checked it answers what it knows, null included.
  const { status, checking, checked } = state;
  useEffect(() => {
    if (feedUrl === '' || !autoCheck || status !== null || checking || checked) return;
    const timer = setTimeout(() => {
      if (flow.getState().status === null && !flow.getState().checked) runCheck(() => commandApi.updateAutoCheck());
    }, AUTO_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [feedUrl, autoCheck, status, checking, checked, runCheck, flow]);

  return {
    status,
    checking,
    downloading: state.downloading,
    installing: state.installing,
    installError: state.installError,
    installOpened: state.installOpened,
    progress: state.progress,
    percent: percentOf(state.progress),
    check,
    download,
    install,
    clear,
  };
}
