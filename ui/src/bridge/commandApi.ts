// One typed wrapper per native command and one listener per event. Every
// wrapper sends its whole argument record: optional values travel as null.
import { invoke, listen, type StopListening } from './native';
import type {
  AppsView,
  BootstrapView,
  DeleteMode,
  DeleteResultView,
  DeletionStateView,
  FileEntry,
  Node,
  PermissionStatus,
  PlanView,
  ProcessSample,
  ProgressView,
  ScanView,
  SeenPart,
  Session,
  SettingsPatch,
  SettingsView,
  SystemSnapshot,
  UndoResultView,
  InTrashView,
  UpdateCheckOutcome,
  UpdateProgress,
  UpdateStatus,
} from './types';

export const commandApi = {
  bootstrap: () => invoke<BootstrapView>('bootstrap', {}),
  cancelJob: (jobId: string) => invoke<boolean>('cancel_job', { jobId }),

  cleanupScan: (jobId: string, categories: string[] = [], minAgeDays: number | null = null, orphans = false) =>
    invoke<ScanView>('cleanup_scan', { jobId, categories, minAgeDays, orphans }),
  cleanupDelete: (jobId: string, scanId: string, selected: number[], mode: DeleteMode) =>
    invoke<DeleteResultView>('cleanup_delete', { jobId, scanId, selected, mode }),
  purgeScan: (jobId: string, roots: string[] = [], minAgeDays: number | null = null, force = false) =>
    invoke<ScanView>('purge_scan', { jobId, roots, minAgeDays, force }),
  purgeDelete: (jobId: string, scanId: string, selected: number[], mode: DeleteMode) =>
    invoke<DeleteResultView>('purge_delete', { jobId, scanId, selected, mode }),

  appsScan: (jobId: string) => invoke<AppsView>('apps_scan', { jobId }),
  appPlan: (jobId: string, appKey: string) => invoke<PlanView>('app_plan', { jobId, appKey }),
  appUninstall: (jobId: string, planId: string, selected: number[], mode: DeleteMode) =>
    invoke<DeleteResultView>('app_uninstall', { jobId, planId, selected, mode }),

  /** The deletion each workspace runs and how its last one ended, for a page that starts afresh. */
  deletionState: () => invoke<DeletionStateView>('deletion_state', {}),
  /** Answers when the deletion ends, with its answer (or its failure); null when nothing is known of it. */
  deletionWait: (jobId: string) => invoke<DeleteResultView | null>('deletion_wait', { jobId }),
  deletionSeen: (jobId: string, part: SeenPart) => invoke<boolean>('deletion_seen', { jobId, part }),
  /** The scan or plan first kept under `jobId` as the native side keeps it now (its id may have changed); null when kept no more. */
  keptView: (jobId: string) => invoke<ScanView | PlanView | null>('kept_view', { jobId }),

  /** `pathKey`, an answer's `path_key`, names the folder by its exact bytes and wins over `path`. */
  storageExplore: (
    jobId: string,
    path: string | null,
    depth: number | null = 1,
    top: number | null = 16,
    pathKey: string | null = null,
  ) => invoke<Node>('storage_explore', { jobId, path, depth, top, pathKey }),
  storageLargestFiles: (jobId: string, path: string, limit: number | null = 40, pathKey: string | null = null) =>
    invoke<FileEntry[]>('storage_largest_files', { jobId, path, limit, pathKey }),

  systemSnapshot: () => invoke<SystemSnapshot>('system_snapshot', {}),
  stopProcess: (process: ProcessSample) => invoke<null>('stop_process', { process }),

  /** With `entriesOf` only that run lists its entries (at most `entryLimit`); the others list none. */
  historyList: (limit: number | null = 60, entryLimit?: number, entriesOf?: string) =>
    invoke<Session[]>(
      'history_list',
      entryLimit === undefined ? { limit } : entriesOf === undefined ? { limit, entryLimit } : { limit, entryLimit, entriesOf },
    ),
  historyUndo: (sessionId: string) => invoke<UndoResultView>('history_undo', { sessionId }),
  /** Answers when the undo of that session running now ends, as `historyUndo` answered it (or failed); null when none runs. */
  undoWait: (sessionId: string) => invoke<UndoResultView | null>('undo_wait', { sessionId }),
  /** What of a run an undo would find in the Trash now. */
  historyInTrash: (sessionId: string) => invoke<InTrashView>('history_in_trash', { sessionId }),

  settingsSave: (patch: SettingsPatch) => invoke<SettingsView>('settings_save', { patch }),
  whitelistAdd: (path: string) => invoke<SettingsView>('whitelist_add', { path }),
  whitelistRemove: (pattern: string) => invoke<SettingsView>('whitelist_remove', { pattern }),
  /** With `pathKey` (an answer's `path_key`) the entry of exactly those bytes is shown. */
  revealPath: (path: string, pathKey?: string) =>
    invoke<null>('reveal_path', pathKey === undefined ? { path } : { path, pathKey }),
  openTrash: () => invoke<null>('open_trash', {}),
  permissionStatus: () => invoke<PermissionStatus>('permission_status', {}),
  openFullDiskAccessSettings: () => invoke<null>('open_full_disk_access_settings', {}),

  updateCheck: () => invoke<UpdateCheckOutcome>('update_check', {}),
  updateAutoCheck: () => invoke<UpdateStatus | null>('update_auto_check', {}),
  updateStatus: () => invoke<UpdateStatus | null>('update_status', {}),
  updateDownload: () => invoke<UpdateStatus>('update_download', {}),
  updateInstall: () => invoke<string>('update_install', {}),
  updateClear: () => invoke<null>('update_clear', {}),
  setUpdateCheckEnabled: (enabled: boolean) => invoke<boolean>('set_update_check_enabled', { enabled }),

  onProgress: (handler: (progress: ProgressView) => void): Promise<StopListening> =>
    listen<ProgressView>('palvo://progress', handler),
  onUpdateProgress: (handler: (progress: UpdateProgress) => void): Promise<StopListening> =>
    listen<UpdateProgress>('update://progress', handler),
  onUpdateStatus: (handler: (status: UpdateStatus | null) => void): Promise<StopListening> =>
    listen<UpdateStatus | null>('update://status', handler),
  onNavigate: (handler: (page: string) => void): Promise<StopListening> =>
    listen<string>('palvo://navigate', handler),
};

export type CommandApi = typeof commandApi;
