// Pages drawn over live workspaces, as the interface root hands them out.
import type { ReactElement } from 'react';
// Each raises its deletions' toasts as the root's provider does.
import { useDeletionToast } from '../src/toast/useDeletionToast';
import { useAppsWorkspace, useScanWorkspace, type AppsWorkspace, type ScanKind, type ScanWorkspace } from '../src/workspaces';

export function WithScan({ kind, page }: { kind: ScanKind; page: (workspace: ScanWorkspace) => ReactElement }) {
  const workspace = useScanWorkspace(kind);
  useDeletionToast(workspace, 'cleanup');
  return page(workspace);
}

export function WithApps({ page }: { page: (workspace: AppsWorkspace) => ReactElement }) {
  const workspace = useAppsWorkspace();
  useDeletionToast(workspace, 'uninstall');
  return page(workspace);
}
