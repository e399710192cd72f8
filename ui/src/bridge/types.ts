// The JSON records that the native commands answer and the events carry.
// The interface passes them on untouched; keys are exactly the native ones.
import type { CategoryId, LockReasonId } from '../catalogue/ids';
import type { Message } from '../catalogue/messages';

export type { Message };

export type Lang = 'en' | 'zh';
export type DeleteMode = 'trash' | 'permanent';
export type ItemKind = 'path' | 'contents' | 'file';

export interface SettingsView {
  deleteMode: DeleteMode;
  whitelist: string[];
  purgeRoots: string[];
  purgeMinAgeDays: number;
  showAllocated: boolean;
  language: string | null;
  historyKeep: number;
  setupReviewed: boolean;
  errors: string[];
  /** Beside each error, why the settings file could not be read: a code with the file first among its values. */
  errorCodes?: Message[];
  /** The protected locations that protect nothing: a code with the entry as its value. */
  whitelistWarnings?: Message[];
}

export interface SettingsPatch {
  deleteMode?: DeleteMode;
  showAllocated?: boolean;
  purgeMinAgeDays?: number;
  historyKeep?: number;
  setupReviewed?: boolean;
  language?: string;
}

export interface BootstrapView {
  version: string;
  platform: string;
  osName: string;
  osVersion: string;
  hardware: string;
  arch: string;
  language: Lang;
  configPath: string;
  historyPath: string;
  updateFeedUrl: string;
  updateCheckEnabled: boolean;
  settings: SettingsView;
}

export interface PermissionStatus {
  fullDiskAccess: 'granted' | 'denied' | 'unknown';
}

export interface CleanupItemView {
  path: string;
  displayPath: string;
  kind: ItemKind;
  size: number;
  allocated: number;
  onDisk: number;
  category: CategoryId;
  label: string;
  ruleId: string;
  selected: boolean;
  lock: LockReasonId | null;
  /** The English of `notes`, for readers other than the page. */
  note: string | null;
  /** What the row says of the item, part by part: the page says each one from its code. */
  notes: Message[];
}

export interface ScanView {
  scanId: string;
  items: CleanupItemView[];
  total: number;
  totalSelected: number;
  selectedCount: number;
  unreadable: number;
  elapsedMs: number;
}

export interface SkippedView {
  path: string;
  reason: string;
  /** Why, as a stable code: "removed-with", "holder-kept", "holds-locked", "holds-kept", "refused", "folder-keeps". */
  code?: string;
  /** The item the reason names (the "~" form), or ''. */
  subject?: string;
  /** The reason as a message (a deletion's skip, an undo's skip or warning); null when it came without one. */
  reasonCode?: Message | null;
}

export interface DeleteResultView {
  freed: number;
  freedAllocated: number;
  removed: number;
  failed: number;
  errors: string[];
  /** Each error as a message, in the same order. */
  errorCodes?: Message[];
  mode: DeleteMode;
  sessionId: string | null;
  skipped: SkippedView[];
  /** Chosen items that went with the item holding them. */
  removedWith?: number;
  /** Chosen items not removed, with their reasons in `skipped`. */
  refused?: number;
  /** Items removed for good in Trash mode: they already lay in a Trash. */
  permanent?: number;
  /** Cancel stopped the removal part way: the figures tell what went before. */
  cancelled?: boolean;
  warnings?: string[];
  /** Each warning as a message, in the same order. */
  warningCodes?: Message[];
}

/** A deletion that runs, as a page that was reloaded draws it. */
export interface RunningDeletionView {
  jobId: string;
  mode: DeleteMode;
  /** The chosen indices of the scan or plan it removes from. */
  selected: number[];
  /** The scan it removes from (Daily cleanup, Deep Clean), when still kept. */
  scan: ScanView | null;
  /** The removal plan it removes from (Uninstall apps), when still kept. */
  plan: PlanView | null;
  /** Its latest progress, null before the first. */
  progress: ProgressView | null;
}

/** How the last deletion of a workspace ended, kept until the page has left its summary. */
export interface DeletionOutcomeView {
  jobId: string;
  /** The deletion's answer; null when it failed. */
  result: DeleteResultView | null;
  /** Its failure as the command rejected it ({message, code, args}, or a text); null after an answer. */
  error: unknown;
  /** The page has raised its toast already. */
  toasted: boolean;
}

/** One workspace's deletions: the one running and the last one's outcome. */
export interface DeletionSlotView {
  running: RunningDeletionView | null;
  outcome: DeletionOutcomeView | null;
  /** The applications listed beside an uninstall or its summary (Uninstall apps only). */
  inventory: AppsView | null;
}

/** The answer of `deletion_state`, by workspace. */
export interface DeletionStateView {
  cleanup: DeletionSlotView;
  purge: DeletionSlotView;
  apps: DeletionSlotView;
}

/** What the page did with an outcome: raised its toast, or left its summary. */
export type SeenPart = 'toast' | 'summary';

export interface AppInfo {
  name: string;
  bundle_id: string | null;
  path: string;
  version: string | null;
  size: number;
  source: string;
  running: boolean;
  has_sibling_install: boolean;
  publisher: string | null;
  installed_ms: number | null;
}

export interface AppsView {
  apps: AppInfo[];
  total: number;
}

export interface PlanView {
  planId: string;
  app: AppInfo;
  items: CleanupItemView[];
  /** The warnings in English, for readers other than the page. */
  warnings: string[];
  /** Each warning as a message, in the same order: what the page shows. */
  warningCodes: Message[];
  total: number;
  selectedCount: number;
  selectedTotal: number;
}

export interface UndoResultView {
  restored: number;
  /** Entries that went to the Trash and were not put back. */
  skipped: number;
  /** Each of those, with the reason in English and as a message (`reasonCode`: "undo-place-taken", ...). */
  skippedItems?: SkippedView[];
  /** Entries the run removed for good (they already lay in a Trash): never counted as skipped. */
  permanent?: number;
  /**
   * Entries put back that left something behind (a copy that stayed in the Trash: "undo-copy-left"),
   * and last the history file when it could not record the undo ("undo-not-recorded"); each with its `reasonCode`.
   */
  warnings?: SkippedView[];
}

export interface Node {
  /** The path as text, for display: bytes that are not UTF-8 read as U+FFFD. */
  path: string;
  /** The exact bytes of the path (invalid bytes and "%" as "%XX"): what every action sends back. */
  path_key: string;
  logical: number;
  allocated: number;
  files: number;
  dirs: number;
  is_dir: boolean;
  readable: boolean;
  children: Node[];
  folded: number;
  folded_size: number;
  complete: boolean;
}

export interface FileEntry {
  path: string;
  /** As `Node.path_key`. */
  path_key: string;
  logical: number;
  allocated: number;
  modified_ms: number | null;
}

export interface LedgerEntry {
  path: string;
  kind: ItemKind;
  logical: number;
  allocated: number;
  trash_path: string | null;
  category: string | null;
  /** Put back by an undo; absent while it has not been. */
  restored?: boolean;
  /** For an entry that went to the Trash: whether an undo would find it there now, or may (read from the disk). */
  in_trash?: boolean;
  /** For an entry that went to the Trash: what an undo would find there now; "unknown" when its Trash cannot be looked at. */
  trash_state?: TrashState;
  /** With "unknown": why (its Trash's volume away, its permissions, not a folder, or an item that cannot be told from another). */
  unknown?: Message;
  /** The path as the other pages write it, the home as "~"; absent in records made before. */
  display_path?: string;
}

export interface Session {
  id: string;
  started: string;
  command: string;
  mode: DeleteMode;
  logical_freed: number;
  allocated_freed: number;
  removed: number;
  failed: number;
  entries: LedgerEntry[];
  duration_ms: number;
  restored: boolean;
  /** All of the run's entries, when `entries` holds only the first of them. */
  entry_count?: number;
  /** Those of them that went to the Trash. */
  trash_entry_count?: number;
  /** What the run freed that no undo has put back (all of it when never undone). */
  kept_logical_freed?: number;
  kept_allocated_freed?: number;
  /** Whether an undo would find one of its items in the Trash now (read from the disk). */
  restorable?: boolean;
  /** The run is still going: it can be undone once it has ended. */
  running?: boolean;
  /** An undo of this run is going in this process (a page that started afresh did not start it). */
  restoring?: boolean;
  /** Of a Trash run, what an undo would find now: one of its items, none, or it cannot tell (a Trash that cannot be looked at); null for a permanent run. */
  trash_state?: TrashState | null;
  /** With "unknown": why, as of the first of its entries that cannot be looked at. */
  unknown?: Message;
  /** Its record may lack entries of the run: it lists the first of them, and more may have left. */
  incomplete?: boolean;
}

/** What an undo would find in the Trash now: the item, not the item, or nothing it can look at. */
export type TrashState = 'in-trash' | 'gone' | 'unknown';

/** What of a run an undo would find in the Trash now. */
export interface InTrashView {
  count: number;
  logical: number;
  allocated: number;
  running: boolean;
  /** Entries whose Trash cannot be looked at now: neither counted as found nor as gone. */
  unknown?: number;
  /** Those by why, as the code of the reason an undo would give, in the order first met. */
  unknown_causes?: { code: string; count: number }[];
}

export interface CpuStats {
  total: number | null;
  per_core: number[];
  load: number[];
  physical_cores: number;
  logical_cores: number;
  brand: string;
  base_frequency_ghz: number | null;
}

export interface MemoryStats {
  total: number;
  used: number;
  available: number;
  swap_total: number;
  swap_used: number;
  compressed: number | null;
  wired: number | null;
}

export interface NetRate {
  rx_per_sec: number;
  tx_per_sec: number;
  rx_total: number;
  tx_total: number;
  interfaces: number;
  primary: string | null;
}

export interface DiskRate {
  read_per_sec: number;
  write_per_sec: number;
  activity: number;
  disks: unknown;
}

export interface ProcessSample {
  pid: number;
  name: string;
  cpu: number;
  memory: number;
  /** When the process started, in the system's own unit: with `pid`, which process the row names. Sent back as it came. */
  start_time: number;
}

export interface Volume {
  name: string;
  mount_point: string;
  total: number;
  free: number;
  is_root: boolean;
  is_removable: boolean;
  filesystem: string;
}

export interface Battery {
  percent: number;
  charging: boolean;
  on_ac: boolean;
  present: boolean;
  minutes_to_full: number | null;
  minutes_to_empty: number | null;
  health_percent: number | null;
  cycle_count: number | null;
  temperature_c: number | null;
}

export interface HostInfo {
  os_name: string;
  os_version: string;
  hardware: string;
  hostname: string;
  user: string;
  arch: string;
}

export interface SystemSnapshot {
  taken_at_ms: number;
  cpu: CpuStats;
  memory: MemoryStats;
  network: NetRate;
  disk: DiskRate;
  uptime_secs: number;
  processes: number;
  top_processes: ProcessSample[];
  volumes: Volume[];
  battery: Battery | null;
  host: HostInfo;
}

export type JobKind = 'cleanup' | 'purge' | 'delete' | 'apps' | 'plan' | 'storage' | 'files';
export type ProgressEventKind = 'phase' | 'tick' | 'bucket' | 'deleted' | 'note' | 'warning';

export interface ProgressView {
  jobId: string;
  kind: JobKind;
  event: ProgressEventKind;
  phase: string | null;
  detail: string | null;
  done: number | null;
  total: number | null;
  subject: string | null;
  freed: number | null;
  /** A warning as a message, when it was made as one. */
  message?: Message | null;
  /**
   * A batch of deleted items (event "deleted" only, when several came within
   * one interval): `detail` and `freed` are the last item's, `count` and
   * `freedTotal` cover the batch, `items` lists them in order.
   */
  count?: number;
  freedTotal?: number;
  items?: DeletedItemView[];
}

/** One item of a batch of deleted items: its "~" path and the bytes it freed. */
export interface DeletedItemView {
  path: string;
  freed: number;
}

export type UpdateState = 'current' | 'available' | 'unavailable' | 'error' | 'ready';

export interface UpdateStatus {
  state: UpdateState;
  currentVersion: string;
  availableVersion: string;
  fileName: string;
  size: number;
  sha256: string;
  notes: string;
  date: string;
  path: string | null;
  message: string;
  feedUrl: string;
  signed: boolean;
  artifactKey: string;
  /** `message` as a message: what the page shows; null without one. */
  failure?: Message | null;
}

export interface UpdateCheckOutcome {
  status: UpdateStatus;
  downloadReady: boolean;
}

export interface UpdateProgress {
  downloaded: number;
  total: number;
  state: 'downloading' | 'verifying';
}

export interface FolderDialogOptions {
  directory: boolean;
  multiple: boolean;
  title: string;
  defaultPath?: string;
}
