import { describe, expect, it, vi } from 'vitest';
import { installFakeNative } from '../../test/fakeNative';
import { commandApi } from './commandApi';
import { errorText, isCancelledError, listenJob, newJobId, openFolderDialog, cancelJobQuietly } from './jobs';
import type { ProcessSample, ProgressView } from './types';

const process: ProcessSample = { pid: 42, name: 'Editor', cpu: 3.5, memory: 1024, start_time: 880 };

// Every wrapper: its call, the command name and the exact record it sends.
const wrappers: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ['bootstrap', () => commandApi.bootstrap(), 'bootstrap', {}],
  ['cancelJob', () => commandApi.cancelJob('j1'), 'cancel_job', { jobId: 'j1' }],
  ['cleanupScan defaults', () => commandApi.cleanupScan('j1'), 'cleanup_scan',
    { jobId: 'j1', categories: [], minAgeDays: null, orphans: false }],
  ['cleanupScan given', () => commandApi.cleanupScan('j1', ['logs'], 7, true), 'cleanup_scan',
    { jobId: 'j1', categories: ['logs'], minAgeDays: 7, orphans: true }],
  ['cleanupDelete', () => commandApi.cleanupDelete('j2', 's1', [0, 3], 'trash'), 'cleanup_delete',
    { jobId: 'j2', scanId: 's1', selected: [0, 3], mode: 'trash' }],
  ['purgeScan defaults', () => commandApi.purgeScan('j1'), 'purge_scan',
    { jobId: 'j1', roots: [], minAgeDays: null, force: false }],
  ['purgeScan given', () => commandApi.purgeScan('j1', ['~/src'], 30, true), 'purge_scan',
    { jobId: 'j1', roots: ['~/src'], minAgeDays: 30, force: true }],
  ['purgeDelete', () => commandApi.purgeDelete('j2', 's1', [1], 'permanent'), 'purge_delete',
    { jobId: 'j2', scanId: 's1', selected: [1], mode: 'permanent' }],
  ['appsScan', () => commandApi.appsScan('j1'), 'apps_scan', { jobId: 'j1' }],
  ['appPlan', () => commandApi.appPlan('j1', 'com.example.editor'), 'app_plan',
    { jobId: 'j1', appKey: 'com.example.editor' }],
  ['appUninstall', () => commandApi.appUninstall('j2', 'p1', [0], 'trash'), 'app_uninstall',
    { jobId: 'j2', planId: 'p1', selected: [0], mode: 'trash' }],
  ['deletionState', () => commandApi.deletionState(), 'deletion_state', {}],
  ['deletionWait', () => commandApi.deletionWait('j2'), 'deletion_wait', { jobId: 'j2' }],
  ['deletionSeen', () => commandApi.deletionSeen('j2', 'toast'), 'deletion_seen', { jobId: 'j2', part: 'toast' }],
  ['keptView', () => commandApi.keptView('s1'), 'kept_view', { jobId: 's1' }],
  ['storageExplore defaults', () => commandApi.storageExplore('j1', null), 'storage_explore',
    { jobId: 'j1', path: null, depth: 1, top: 16, pathKey: null }],
  ['storageExplore given', () => commandApi.storageExplore('j1', '/data', 3, 8), 'storage_explore',
    { jobId: 'j1', path: '/data', depth: 3, top: 8, pathKey: null }],
  ['storageLargestFiles defaults', () => commandApi.storageLargestFiles('j1', '~'), 'storage_largest_files',
    { jobId: 'j1', path: '~', limit: 40, pathKey: null }],
  ['storageLargestFiles given', () => commandApi.storageLargestFiles('j1', '~', 200), 'storage_largest_files',
    { jobId: 'j1', path: '~', limit: 200, pathKey: null }],
  ['systemSnapshot', () => commandApi.systemSnapshot(), 'system_snapshot', {}],
  ['stopProcess', () => commandApi.stopProcess(process), 'stop_process', { process }],
  ['historyList defaults', () => commandApi.historyList(), 'history_list', { limit: 60 }],
  ['historyList given', () => commandApi.historyList(5), 'history_list', { limit: 5 }],
  ['historyList with an entry limit', () => commandApi.historyList(5, 200), 'history_list', { limit: 5, entryLimit: 200 }],
  ['historyList with one run\'s entries', () => commandApi.historyList(5, 40, '20260101-1'), 'history_list',
    { limit: 5, entryLimit: 40, entriesOf: '20260101-1' }],
  ['historyUndo', () => commandApi.historyUndo('20260101-1'), 'history_undo', { sessionId: '20260101-1' }],
  ['undoWait', () => commandApi.undoWait('20260101-1'), 'undo_wait', { sessionId: '20260101-1' }],
  ['historyInTrash', () => commandApi.historyInTrash('20260101-1'), 'history_in_trash', { sessionId: '20260101-1' }],
  ['settingsSave', () => commandApi.settingsSave({ deleteMode: 'permanent' }), 'settings_save',
    { patch: { deleteMode: 'permanent' } }],
  ['whitelistAdd', () => commandApi.whitelistAdd('~/Keep'), 'whitelist_add', { path: '~/Keep' }],
  ['whitelistRemove', () => commandApi.whitelistRemove('~/Keep'), 'whitelist_remove', { pattern: '~/Keep' }],
  ['revealPath', () => commandApi.revealPath('/tmp/a'), 'reveal_path', { path: '/tmp/a' }],
  ['storageExplore by key', () => commandApi.storageExplore('j1', '/a\uFFFD', 1, 16, '/a%FF'), 'storage_explore',
    { jobId: 'j1', path: '/a\uFFFD', depth: 1, top: 16, pathKey: '/a%FF' }],
  ['storageLargestFiles by key', () => commandApi.storageLargestFiles('j1', '/a\uFFFD', 40, '/a%FF'),
    'storage_largest_files', { jobId: 'j1', path: '/a\uFFFD', limit: 40, pathKey: '/a%FF' }],
  ['revealPath by key', () => commandApi.revealPath('/a\uFFFD', '/a%FF'), 'reveal_path',
    { path: '/a\uFFFD', pathKey: '/a%FF' }],
  ['openTrash', () => commandApi.openTrash(), 'open_trash', {}],
  ['permissionStatus', () => commandApi.permissionStatus(), 'permission_status', {}],
  ['openFullDiskAccessSettings', () => commandApi.openFullDiskAccessSettings(), 'open_full_disk_access_settings', {}],
  ['updateCheck', () => commandApi.updateCheck(), 'update_check', {}],
  ['updateAutoCheck', () => commandApi.updateAutoCheck(), 'update_auto_check', {}],
  ['updateStatus', () => commandApi.updateStatus(), 'update_status', {}],
  ['updateDownload', () => commandApi.updateDownload(), 'update_download', {}],
  ['updateInstall', () => commandApi.updateInstall(), 'update_install', {}],
  ['updateClear', () => commandApi.updateClear(), 'update_clear', {}],
  ['setUpdateCheckEnabled', () => commandApi.setUpdateCheckEnabled(false), 'set_update_check_enabled', { enabled: false }],
];

describe('commandApi wrappers', () => {
  it.each(wrappers)('%s sends %s with its whole record', async (_name, call, command, record) => {
    const fake = installFakeNative({}, { missing: () => null });
    await call();
    expect(fake.calls).toEqual([{ command, args: record }]);
    // Every key is present, optional ones as null: the record is exactly this one.
    expect(Object.keys(fake.calls[0]?.args ?? {})).toEqual(Object.keys(record));
  });

  it('covers each of the 35 commands', () => {
    expect(new Set(wrappers.map((w) => w[2])).size).toBe(35);
    const commandKeys = Object.keys(commandApi).filter((key) => !key.startsWith('on'));
    expect(commandKeys).toHaveLength(35);
  });

  it('passes results through and rejects with the message string', async () => {
    installFakeNative({
      apps_scan: () => ({ apps: [], total: 0 }),
      history_undo: () => {
        throw 'no history session named x';
      },
    });
    await expect(commandApi.appsScan('j')).resolves.toEqual({ apps: [], total: 0 });
    await expect(commandApi.historyUndo('x')).rejects.toBe('no history session named x');
  });

  it('rejects, without throwing, when the bridge is missing', async () => {
    await expect(commandApi.bootstrap()).rejects.toThrow('The native bridge is not available.');
  });
});

describe('event listeners', () => {
  it.each([
    ['onProgress', 'palvo://progress'],
    ['onUpdateProgress', 'update://progress'],
    ['onUpdateStatus', 'update://status'],
    ['onNavigate', 'palvo://navigate'],
  ] as const)('%s hands the payload of %s alone and stops once', async (key, event) => {
    const fake = installFakeNative();
    const seen: unknown[] = [];
    const listen = commandApi[key] as (handler: (payload: unknown) => void) => Promise<() => void>;
    const stop = await listen((payload) => seen.push(payload));
    fake.emit(event, { a: 1 });
    fake.emit('other://event', { b: 2 });
    expect(seen).toEqual([{ a: 1 }]);
    stop();
    stop();
    expect(fake.log.filter((entry) => entry.startsWith('unlisten:'))).toEqual([`unlisten:${event}`]);
    fake.emit(event, { a: 2 });
    expect(seen).toHaveLength(1);
  });
});

const progress = (jobId: string, done: number): ProgressView => ({
  jobId,
  kind: 'cleanup',
  event: 'tick',
  phase: null,
  detail: null,
  done,
  total: 10,
  subject: null,
  freed: null,
});

describe('listenJob', () => {
  it('passes on the events of its own job only, late ones of an earlier job included', async () => {
    const fake = installFakeNative();
    const seen: ProgressView[] = [];
    const stop = await listenJob('job-b', (p) => seen.push(p));
    fake.emit('palvo://progress', progress('job-a', 9));
    fake.emit('palvo://progress', progress('job-b', 1));
    fake.emit('palvo://progress', progress('job-a', 10));
    fake.emit('palvo://progress', progress('job-b', 2));
    expect(seen.map((p) => [p.jobId, p.done])).toEqual([
      ['job-b', 1],
      ['job-b', 2],
    ]);
    stop();
    expect(fake.listeners()).toBe(0);
  });

  it('passes on a batch of deleted items whole, as the latest progress of its job', async () => {
    const fake = installFakeNative();
    const seen: ProgressView[] = [];
    const stop = await listenJob('job-d', (p) => seen.push(p));
    const batch: ProgressView = {
      ...progress('job-d', 0),
      kind: 'delete',
      event: 'deleted',
      done: null,
      total: null,
      detail: '~/b',
      freed: 7,
      count: 2,
      freedTotal: 12,
      items: [
        { path: '~/a', freed: 5 },
        { path: '~/b', freed: 7 },
      ],
    };
    fake.emit('palvo://progress', batch);
    fake.emit('palvo://progress', { ...batch, jobId: 'job-e' });
    expect(seen).toEqual([batch]);
    stop();
  });
});

describe('newJobId', () => {
  it('uses the random UUID where there is one', () => {
    const id = newJobId();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(newJobId()).not.toBe(id);
  });

  it.each([
    ['no crypto facility', undefined],
    ['no randomUUID', {}],
    ['a randomUUID that refuses (no secure context)', { randomUUID: () => { throw new Error('insecure'); } }],
  ])('falls back to time and a base-36 fraction with %s', (_case, crypto) => {
    vi.stubGlobal('crypto', crypto);
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_000_000);
    vi.spyOn(Math, 'random').mockReturnValue(0.5);
    try {
      expect(newJobId()).toBe('1700000000000-i');
    } finally {
      vi.unstubAllGlobals();
    }
  });
});

describe('errorText', () => {
  it.each([
    ['a text', 'Cleanup failed: boom', 'Cleanup failed: boom'],
    ['an error', new Error('broken'), 'broken'],
    ['null', null, 'null'],
    ['a record', { code: 3, why: 'x' }, '{"code":3,"why":"x"}'],
    ['undefined', undefined, 'undefined'],
    ['a big integer', 10n, '10'],
  ])('%s', (_case, error, text) => {
    expect(errorText(error)).toBe(text);
  });

  it('a record with a cycle gives its plain text', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(errorText(cyclic)).toBe('[object Object]');
  });
});

describe('isCancelledError', () => {
  it.each([
    ['the core text', 'operation cancelled', false, true],
    ['any failure of a job this page cancelled', 'Cleanup failed: interrupted', true, true],
    ['a real error on a path that mentions cancel', 'Permission denied: /Users/me/cancel-orders/log', false, false],
    ['a word that merely contains cancel', 'Cancelled-Projects is not a folder.', false, false],
    ['a Chinese text with 取消', '路径 /取消 无法读取', false, false],
    ['a settings failure', 'Could not save settings: disk full', false, false],
    ['the core text as an error object', new Error('operation cancelled'), false, true],
  ])('%s', (_case, error, cancelRequested, expected) => {
    expect(isCancelledError(error, cancelRequested)).toBe(expected);
  });
});

describe('cancelJobQuietly', () => {
  it('answers the native answer, and false when the call fails', async () => {
    const fake = installFakeNative({ cancel_job: () => true });
    await expect(cancelJobQuietly('j')).resolves.toBe(true);
    expect(fake.argsOf('cancel_job')).toEqual([{ jobId: 'j' }]);
    installFakeNative({
      cancel_job: () => {
        throw 'gone';
      },
    });
    await expect(cancelJobQuietly('j')).resolves.toBe(false);
  });
});

describe('openFolderDialog', () => {
  it('passes frozen options and answers only a text', async () => {
    const answers: unknown[] = ['/Users/me/src', null, ['/a', '/b']];
    const fake = installFakeNative({}, { dialog: () => answers.shift() });
    const options = { directory: true, multiple: false, title: 'Choose a folder' };
    await expect(openFolderDialog(options)).resolves.toBe('/Users/me/src');
    const sent = fake.dialogs[0];
    expect(sent).toEqual(options);
    expect(Object.isFrozen(sent)).toBe(true);
    await expect(openFolderDialog(options)).resolves.toBeNull();
    await expect(openFolderDialog(options)).resolves.toBeNull();
    expect(fake.dialogs).toHaveLength(3);
  });
});
