// The workspaces of the nearest WorkspacesProvider.
import { useContext } from 'react';
import { WorkspacesContext, type Workspaces } from './context';

export function useWorkspaces(): Workspaces {
  const value = useContext(WorkspacesContext);
  if (!value) throw new Error('useWorkspaces must be used inside WorkspacesProvider');
  return value;
}
