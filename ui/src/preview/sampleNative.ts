// A native side made of sample answers, so the pages can be looked at in an
// ordinary browser: "?page=storage&lang=zh" in the pages preview, and the
// whole interface through `windowNative.ts`. It runs on the tests' fake
// native side (test/fakeNative.ts).
import { installFakeNative, type FakeNative, type Handler } from '../../test/fakeNative';
import type { AppInfo, FileEntry, Node, SettingsPatch, SettingsView } from '../bridge';
import { ledgerEntry, sampleRun } from '../pages/history/fixtures';
import { bulkItems, sampleApps, sampleCleanupItems, samplePlan, samplePurgeItems, scanOf } from '../pages/cleanup/fixtures';
import { sampleBootstrap, sampleSettings } from '../pages/settings/fixtures';
import { sampleSnapshot } from '../pages/system/fixtures';

function folder(path: string, allocated: number, extra: Partial<Node> = {}): Node {
  return { path, path_key: path, logical: allocated, allocated, files: 0, dirs: 0, is_dir: true, readable: true, children: [], folded: 0, folded_size: 0, complete: true, ...extra };
}

const HOME = '/Users/me';
const GB = 1_000_000_000;
const homeTree = folder(HOME, 214 * GB, {
  files: 812_406,
  dirs: 96_221,
  folded: 5,
  folded_size: 3.1 * GB,
  children: [
    folder(`${HOME}/Library`, 71.4 * GB),
    folder(`${HOME}/code`, 48.2 * GB),
    folder(`${HOME}/Movies`, 31.9 * GB),
    folder(`${HOME}/Downloads`, 19.6 * GB, { readable: false }),
    folder(`${HOME}/Pictures`, 14.1 * GB),
    folder(`${HOME}/Documents`, 9.8 * GB),
    folder(`${HOME}/Music`, 6.2 * GB),
    folder(`${HOME}/.docker`, 4.4 * GB),
    folder(`${HOME}/Desktop`, 1.3 * GB),
    folder(`${HOME}/swapfile.img`, 0.9 * GB, { is_dir: false }),
  ],
});

const largeFiles: FileEntry[] = [
  ['Movies/Family trip 2025 (4K master).mov', 18.2],
  ['.docker/Docker.raw', 4.4],
  ['Downloads/Xcode_16.2.xip', 3.1],
  ['Library/Containers/com.example.vm/Data/disk-0001.qcow2', 2.7],
  ['code/ml/checkpoints/epoch-40.safetensors', 1.9],
  ['Downloads/ubuntu-24.04-desktop-amd64.iso', 1.2],
].map(([name, size]) => ({ path: `${HOME}/${String(name)}`, path_key: `${HOME}/${String(name)}`, logical: Number(size) * GB, allocated: Number(size) * GB, modified_ms: null }));

const runs = [
  sampleRun('20261216-101500', {
    entries: Array.from({ length: 14 }, (_, i) => ledgerEntry(`${HOME}/Library/Caches/com.example.app${i}/Cache.db`)),
    removed: 14,
  }),
  sampleRun('20261215-184210', { command: 'Palvo · Deep Clean', allocated_freed: 8.4 * GB, removed: 37, failed: 2, duration_ms: 8123 }),
  sampleRun('20261212-090102', { command: 'palvo uninstall', mode: 'permanent', allocated_freed: 1.9 * GB, removed: 6, duration_ms: 640 }),
  sampleRun('20261208-120000', { restored: true, allocated_freed: 640_000_000, removed: 212 }),
];

const deleted = { freed: 2_400_000_000, freedAllocated: 2_600_000_000, removed: 6, failed: 0, errors: [], mode: 'trash', sessionId: 'preview', skipped: [] };

export interface PreviewOptions {
  /**
   * Items in every cleanup scan instead of the sample ones (for measuring
   * long lists); they are made before the scan is asked for.
   */
  bulkCount?: number;
  /** The settings held at start (the sample ones when not given). */
  settings?: SettingsView;
}

/** Installs the sample native side; the returned fake takes more handlers. */
export function installPreviewNative({ bulkCount = 0, settings: initial }: PreviewOptions = {}): FakeNative {
  let settings = initial ?? sampleSettings();
  const bulk = bulkCount > 0 ? bulkItems(bulkCount) : null;
  const apps = sampleApps();
  const answers: Record<string, Handler> = {
    bootstrap: () => sampleBootstrap({ language: settings.language === 'zh' ? 'zh' : 'en', settings }),
    system_snapshot: () => sampleSnapshot(),
    cleanup_scan: (args) => scanOf(String(args.jobId), bulk ?? sampleCleanupItems()),
    purge_scan: (args) => scanOf(String(args.jobId), samplePurgeItems()),
    cleanup_delete: () => deleted,
    purge_delete: () => deleted,
    apps_scan: () => ({ apps, total: apps.reduce((sum, app) => sum + app.size, 0) }),
    app_plan: (args) => samplePlan(apps.find((app) => (app.bundle_id || app.path) === args.appKey) as AppInfo),
    app_uninstall: () => deleted,
    storage_explore: () => homeTree,
    storage_largest_files: () => largeFiles,
    cancel_job: () => true,
    reveal_path: () => null,
    open_trash: () => null,
    history_list: () => runs,
    history_undo: () => ({ restored: 14, skipped: 0 }),
    history_in_trash: () => ({ count: 14, logical: 1_200_000_000, allocated: 1_250_000_000, running: false }),
    undo_wait: () => null,
    stop_process: () => null,
    permission_status: () => ({ fullDiskAccess: 'denied' }),
    open_full_disk_access_settings: () => null,
    settings_save: (args) => (settings = { ...settings, ...(args.patch as SettingsPatch) }),
    whitelist_add: (args) => (settings = { ...settings, whitelist: [...settings.whitelist, String(args.path)] }),
    whitelist_remove: (args) => (settings = { ...settings, whitelist: settings.whitelist.filter((p) => p !== args.pattern) }),
  };
  return installFakeNative(answers, {
    missing: (command) => {
      throw `the preview does not answer ${command}`;
    },
    dialog: () => `${HOME}/Projects`,
  });
}
