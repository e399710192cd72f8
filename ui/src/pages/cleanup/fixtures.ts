// Scan items, applications and plans as the native side sends them, for the
// preview and the measurements.
import type { AppInfo, CleanupItemView, PlanView, ScanView } from '../../bridge';
import type { CategoryId } from '../../catalogue/ids';

const HOME = '/Users/me';
const MB = 1_000_000;

function found(path: string, label: string, category: CategoryId, onDisk: number, extra: Partial<CleanupItemView> = {}): CleanupItemView {
  return {
    path,
    displayPath: path.replace(HOME, '~'),
    kind: 'path',
    size: onDisk,
    allocated: onDisk,
    onDisk,
    category,
    label,
    ruleId: `${category}.sample`,
    selected: true,
    lock: null,
    note: null,
    notes: [],
    ...extra,
  };
}

export function sampleCleanupItems(): CleanupItemView[] {
  return [
    found(`${HOME}/Library/Caches/com.apple.Safari`, 'Safari cache', 'browser-caches', 812 * MB),
    found(`${HOME}/Library/Caches/Google/Chrome/Default/Cache`, 'Chrome cache', 'browser-caches', 1_240 * MB),
    found(`${HOME}/Library/Caches/com.spotify.client`, 'Spotify cache', 'app-caches', 2_310 * MB, { lock: 'app-running' }),
    found(`${HOME}/Library/Caches/com.tinyspeck.slackmacgap`, 'Slack cache', 'app-caches', 436 * MB),
    found(`${HOME}/Library/Caches/Homebrew/downloads`, 'Homebrew downloads', 'developer', 3_870 * MB, {
      notes: [{ code: 'files', args: ['214'] }],
    }),
    found(`${HOME}/Library/Developer/Xcode/DerivedData`, 'Xcode derived data', 'developer', 14_200 * MB),
    found(`${HOME}/Library/Logs/DiagnosticReports`, 'Crash reports', 'logs', 96 * MB),
    found(`${HOME}/Library/Logs/com.example.sync`, 'Sync logs', 'logs', 41 * MB, { lock: 'whitelisted' }),
    found('/private/var/folders/zz/T/com.apple.install', 'Installer scratch', 'system-junk', 620 * MB, { selected: false }),
    found(`${HOME}/.Trash`, 'Trash', 'trash', 5_400 * MB, { kind: 'contents' }),
  ];
}

export function samplePurgeItems(): CleanupItemView[] {
  return [
    found(`${HOME}/code/shop/node_modules`, 'node_modules', 'project-artifacts', 1_930 * MB),
    found(`${HOME}/code/engine/target`, 'target', 'project-artifacts', 7_420 * MB),
    found(`${HOME}/code/site/dist`, 'dist', 'project-artifacts', 88 * MB, { notes: [{ code: 'git-ignored', args: [] }] }),
    found(`${HOME}/code/ml/.venv`, '.venv', 'project-artifacts', 2_660 * MB, { lock: 'protected', selected: false }),
    found(`${HOME}/code/tools/.gradle`, '.gradle', 'developer', 512 * MB),
  ];
}

/** A scan of `count` items over every category, for measuring long lists. */
export function bulkItems(count: number): CleanupItemView[] {
  const categories: CategoryId[] = ['system-junk', 'app-caches', 'browser-caches', 'logs', 'developer', 'project-artifacts', 'trash', 'language-packs', 'leftovers'];
  return Array.from({ length: count }, (_, n) => {
    const category = categories[n % categories.length] as CategoryId;
    return found(`${HOME}/Library/Caches/bulk-${n % 97}/entry-${n}.cache`, `entry-${n}.cache`, category, ((n * 7919) % 50_000) * 1000 + 4096, {
      lock: n % 53 === 0 ? 'whitelisted' : null,
    });
  });
}

export function scanOf(scanId: string, items: CleanupItemView[]): ScanView {
  const total = items.reduce((sum, item) => sum + item.onDisk, 0);
  return { scanId, items, total, totalSelected: 0, selectedCount: 0, unreadable: 0, elapsedMs: 1200 };
}

function application(name: string, bundle: string | null, size: number, extra: Partial<AppInfo> = {}): AppInfo {
  return {
    name,
    bundle_id: bundle,
    path: `/Applications/${name}.app`,
    version: '1.0',
    size,
    source: 'Applications',
    running: false,
    has_sibling_install: false,
    publisher: null,
    installed_ms: null,
    ...extra,
  };
}

export function sampleApps(): AppInfo[] {
  return [
    application('Xcode', 'com.apple.dt.Xcode', 12_400 * MB, { version: '16.2', publisher: 'Apple' }),
    application('Docker', 'com.docker.docker', 2_100 * MB, { version: '4.37.1', running: true }),
    application('Spotify', 'com.spotify.client', 412 * MB, { version: '1.2.52' }),
    application('Slack', 'com.tinyspeck.slackmacgap', 389 * MB, { version: '4.41.105' }),
    application('Figma', 'com.figma.Desktop', 311 * MB, { version: '124.6.5' }),
    application('Zoom', 'us.zoom.xos', 204 * MB, { version: '6.3.1' }),
    application('Notes Helper', null, 12 * MB, { version: null, source: 'User Applications', path: `${HOME}/Applications/Notes Helper.app` }),
  ];
}

export function samplePlan(app: AppInfo): PlanView {
  const items = [
    found(app.path, `${app.name}.app`, 'leftovers', app.size, { displayPath: app.path }),
    found(`${HOME}/Library/Application Support/${app.name}`, 'Application Support', 'leftovers', 640 * MB),
    found(`${HOME}/Library/Caches/${app.bundle_id ?? app.name}`, 'Caches', 'app-caches', 212 * MB),
    found(`${HOME}/Library/Preferences/${app.bundle_id ?? app.name}.plist`, 'Preferences', 'leftovers', 24_000, { kind: 'file' }),
    found(`${HOME}/Library/Saved Application State/${app.bundle_id ?? app.name}.savedState`, 'Saved state', 'leftovers', 180_000, {
      notes: [{ code: 'matched-bundle-id', args: [] }],
    }),
    found(`/Library/LaunchDaemons/${app.bundle_id ?? app.name}.helper.plist`, 'Privileged helper', 'leftovers', 8_000, {
      lock: 'not-owned',
      selected: false,
    }),
  ];
  return {
    planId: `plan-${app.name}`,
    app,
    items,
    warnings: app.running ? [`${app.name} is running — quit it before uninstalling`] : [],
    warningCodes: app.running ? [{ code: 'app-running', args: [app.name] }] : [],
    total: items.reduce((sum, item) => sum + item.onDisk, 0),
    selectedCount: 0,
    selectedTotal: 0,
  };
}
