// Pages drawn over live workspaces, as the interface root hands them out.
import type { ReactElement } from 'react';
import { useAppsWorkspace, useScanWorkspace, type AppsWorkspace, type ScanKind, type ScanWorkspace } from '../src/workspaces';

export function WithScan({ kind, page }: { kind: ScanKind; page: (workspace: ScanWorkspace) => ReactElement }) {
  return page(useScanWorkspace(kind));
}

export function WithApps({ page }: { page: (workspace: AppsWorkspace) => ReactElement }) {
  return page(useAppsWorkspace());
}
