// The three job workspaces that the interface root keeps for its whole life.
import { createContext } from 'react';
import type { AppsWorkspace } from './useAppsWorkspace';
import type { ScanWorkspace } from './useScanWorkspace';

export interface Workspaces {
  cleanup: ScanWorkspace;
  purge: ScanWorkspace;
  apps: AppsWorkspace;
}

export const WorkspacesContext = createContext<Workspaces | null>(null);
