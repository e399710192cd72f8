export { WorkspacesProvider } from './WorkspacesProvider';
export { useWorkspaces } from './useWorkspaces';
export type { Workspaces } from './context';
export { useScanWorkspace, type ScanKind, type ScanOptions, type ScanWorkspace } from './useScanWorkspace';
export { useAppsWorkspace, type AppsWorkspace } from './useAppsWorkspace';
export { appKey, type Selection } from './selection';
export {
  everythingSplit,
  nestingOf,
  removalSplit,
  selectable,
  toggleGroup,
  unlockedIndices,
  type Nesting,
  type RefusalCode,
  type RemovalSplit,
} from './selection';
