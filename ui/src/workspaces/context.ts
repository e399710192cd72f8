// The three job workspaces that the interface root keeps for its whole life.
import { createContext } from 'react';
import type { AppsWorkspace } from './useAppsWorkspace';
import type { ScanWorkspace } from './useScanWorkspace';

export interface Workspaces {
  cleanup: ScanWorkspace;
  purge: ScanWorkspace;
  apps: AppsWorkspace;
  /** What the native side kept of their deletions has been taken up (or could not be asked for). */
  restored: boolean;
}

export const WorkspacesContext = createContext<Workspaces | null>(null);
