// Small records as the native side answers them, for the interface tests.
import type {
  AppInfo,
  BootstrapView,
  CleanupItemView,
  DeleteResultView,
  PlanView,
  ProgressView,
  ScanView,
  UpdateStatus,
} from '../src/bridge/types';

// Each item has a path of its own unless a test gives one: two items with one
// path are one item to the removal rule (the second goes with the first).
let itemSerial = 0;

export function item(over: Partial<CleanupItemView> = {}): CleanupItemView {
  itemSerial += 1;
  return {
    path: `/home/u/.cache/x${itemSerial}`,
    displayPath: '~/.cache/x',
    kind: 'path',
    size: 100,
    allocated: 100,
    onDisk: 100,
    category: 'app-caches',
    label: 'x',
    ruleId: 'r',
    selected: true,
    lock: null,
    note: null,
    notes: [],
    ...over,
  };
}

export function scanView(scanId: string, items: CleanupItemView[]): ScanView {
  return { scanId, items, total: 0, totalSelected: 0, selectedCount: 0, unreadable: 0, elapsedMs: 1 };
}

export function deleteResult(over: Partial<DeleteResultView> = {}): DeleteResultView {
  return { freed: 100, freedAllocated: 100, removed: 1, failed: 0, errors: [], mode: 'trash', sessionId: 's', skipped: [], ...over };
}

export function app(over: Partial<AppInfo> = {}): AppInfo {
  return {
    name: 'Editor',
    bundle_id: 'com.example.editor',
    path: '/Applications/Editor.app',
    version: '1.0',
    size: 1000,
    source: 'Applications',
    running: false,
    has_sibling_install: false,
    publisher: null,
    installed_ms: null,
    ...over,
  };
}

export function planView(planId: string, target: AppInfo, items: CleanupItemView[]): PlanView {
  return { planId, app: target, items, warnings: [], warningCodes: [], total: 0, selectedCount: 0, selectedTotal: 0 };
}

export function tick(jobId: string, done: number, total: number): ProgressView {
  return { jobId, kind: 'cleanup', event: 'tick', phase: null, detail: null, done, total, subject: null, freed: null };
}

export function bootstrapView(over: Partial<BootstrapView> = {}): BootstrapView {
  return {
    version: '0.1.3',
    platform: 'macos',
    osName: 'macOS',
    osVersion: '14.5',
    hardware: 'Test machine',
    arch: 'x86_64',
    language: 'en',
    configPath: '/home/u/.config/palvo/config.toml',
    historyPath: '/home/u/.local/state/palvo/history',
    updateFeedUrl: 'http://127.0.0.1/feed',
    updateCheckEnabled: true,
    settings: {
      deleteMode: 'trash',
      whitelist: [],
      purgeRoots: [],
      purgeMinAgeDays: 14,
      showAllocated: true,
      language: null,
      historyKeep: 60,
      setupReviewed: true,
      errors: [],
    },
    ...over,
  };
}

/** An updater status as the native side sends it; "available" 0.2.0 unless told otherwise. */
export function updateStatus(over: Partial<UpdateStatus> = {}): UpdateStatus {
  return {
    state: 'available',
    currentVersion: '0.1.3',
    availableVersion: '0.2.0',
    fileName: 'Palvo 0.2.0.dmg',
    size: 1024,
    sha256: 'ab'.repeat(32),
    notes: 'Faster scans',
    date: '2026-12-01',
    path: null,
    message: '',
    feedUrl: 'https://updates.example.com/palvo-update.json',
    signed: true,
    artifactKey: 'macos',
    ...over,
  };
}
