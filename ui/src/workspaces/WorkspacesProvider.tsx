// Makes the cleanup, deep-clean and applications workspaces once and keeps
// them above every page, so jobs and results survive page switches. When the
// page starts (also after a reload: its process ended) it takes up what the
// native side kept of their deletions, and it raises each deletion's toast.
// When a deletion ends, the scans and plans shown are read again: what it
// owned is offered again, and what it removed leaves them.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { commandApi, type DeletionStateView } from '../bridge';
import { useDeletionToast } from '../toast/useDeletionToast';
import { WorkspacesContext } from './context';
import { useAppsWorkspace } from './useAppsWorkspace';
import { useScanWorkspace } from './useScanWorkspace';

export interface WorkspacesProviderProps {
  children: ReactNode;
  /** The `deletion_state` call when the entry made it early; without it the provider makes it. */
  deletions?: Promise<DeletionStateView>;
}

export function WorkspacesProvider({ children, deletions }: WorkspacesProviderProps) {
  const cleanup = useScanWorkspace('cleanup');
  const purge = useScanWorkspace('purge');
  const apps = useAppsWorkspace();
  const [restored, setRestored] = useState(false);
  const asked = useRef(false);
  const { restore: restoreCleanup } = cleanup;
  const { restore: restorePurge } = purge;
  const { restore: restoreApps } = apps;

  useEffect(() => {
    if (asked.current) return;
    asked.current = true;
    // A native side that keeps nothing (or cannot say) leaves the workspaces empty.
    (deletions ?? commandApi.deletionState())
      .then(
        (state) => {
          restoreCleanup(state.cleanup);
          restorePurge(state.purge);
          restoreApps(state.apps);
        },
        () => undefined,
      )
      .finally(() => setRestored(true));
  }, [deletions, restoreCleanup, restorePurge, restoreApps]);

  const deleting = [cleanup.deleting, purge.deleting, apps.deleting];
  const wasDeleting = useRef(deleting);
  const { refresh: refreshCleanup } = cleanup;
  const { refresh: refreshPurge } = purge;
  const { refresh: refreshApps } = apps;
  useEffect(() => {
    const now = [cleanup.deleting, purge.deleting, apps.deleting];
    const ended = wasDeleting.current.some((was, i) => was && !now[i]);
    wasDeleting.current = now;
    if (!ended) return;
    void refreshCleanup();
    void refreshPurge();
    void refreshApps();
  }, [cleanup.deleting, purge.deleting, apps.deleting, refreshCleanup, refreshPurge, refreshApps]);

  useDeletionToast(cleanup, 'cleanup');
  useDeletionToast(purge, 'cleanup');
  useDeletionToast(apps, 'uninstall');

  const value = useMemo(() => ({ cleanup, purge, apps, restored }), [cleanup, purge, apps, restored]);
  return <WorkspacesContext.Provider value={value}>{children}</WorkspacesContext.Provider>;
}
