// Makes the cleanup, deep-clean and applications workspaces once and keeps
// them above every page, so jobs and results survive page switches.
import { useMemo, type ReactNode } from 'react';
import { WorkspacesContext } from './context';
import { useAppsWorkspace } from './useAppsWorkspace';
import { useScanWorkspace } from './useScanWorkspace';

export function WorkspacesProvider({ children }: { children: ReactNode }) {
  const cleanup = useScanWorkspace('cleanup');
  const purge = useScanWorkspace('purge');
  const apps = useAppsWorkspace();
  const value = useMemo(() => ({ cleanup, purge, apps }), [cleanup, purge, apps]);
  return <WorkspacesContext.Provider value={value}>{children}</WorkspacesContext.Provider>;
}
