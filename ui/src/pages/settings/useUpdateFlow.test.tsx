import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { UpdateProgress, UpdateStatus } from '../../bridge';
import type { Message } from '../../catalogue/messages';
import { deferred, installBridge, type Deferred, type FakeBridge } from '../../../test/scriptedBridge';
import { updateStatus } from '../../../test/records';
import { announcedVersion, AUTO_CHECK_DELAY_MS, CHECK_CANCELLED, HANDOFF_GRACE_MS, percentOf, useUpdateFlow } from './useUpdateFlow';

const FEED = 'https://updates.example.com/palvo-update.json';
const ready = (over: Partial<UpdateStatus> = {}) =>
  updateStatus({ state: 'ready', path: '/tmp/Palvo Updates/Palvo 0.2.0.dmg', message: 'ab'.repeat(32), ...over });
const progress = (downloaded: number, total: number, state: UpdateProgress['state'] = 'downloading'): UpdateProgress => ({
  downloaded,
  total,
  state,
});

const flush = () => act(async () => void (await Promise.resolve()));
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));

describe('percentOf and announcedVersion', () => {
  it.each([
    ['no progress', null, null],
    ['an unknown total', progress(10, 0), null],
    ['half', progress(512, 1024), 50],
    ['rounded', progress(1, 3), 33],
    ['more than announced', progress(2048, 1024), 100],
  ])('percent of %s', (_, given, want) => expect(percentOf(given)).toBe(want));

  it.each([
    ['available', '0.2.0'],
    ['ready', '0.2.0'],
    ['current', null],
    ['unavailable', null],
    ['error', null],
  ] as const)('a %s status announces %s', (state, want) => expect(announcedVersion(updateStatus({ state }))).toBe(want));

  it('no status announces nothing', () => expect(announcedVersion(null)).toBeNull());
});

describe('useUpdateFlow', () => {
  let fake: FakeBridge;
  let stored: () => unknown;
  let checks: Deferred<unknown>[];
  let autoChecks: Deferred<unknown>[];

  beforeEach(() => {
    vi.useFakeTimers();
    stored = () => null;
    checks = [];
    autoChecks = [];
    fake = installBridge({
      update_status: () => stored(),
      update_check: () => {
        const next = deferred<unknown>();
        checks.push(next);
        return next.promise;
      },
      update_auto_check: () => {
        const next = deferred<unknown>();
        autoChecks.push(next);
        return next.promise;
      },
      update_clear: () => null,
    });
  });
  afterEach(() => vi.useRealTimers());

  const mount = (feed = FEED, autoCheck = true) =>
    renderHook(({ feed, autoCheck }) => useUpdateFlow(feed, autoCheck), { initialProps: { feed, autoCheck } });

  it('takes the stored status at mount and follows the status and progress events until it goes', async () => {
    stored = () => updateStatus();
    const { result, unmount } = mount('', true);
    await settle();
    expect(result.current.status?.state).toBe('available');
    expect(fake.listeners('update://status')).toBe(1);
    expect(fake.listeners('update://progress')).toBe(1);

    act(() => fake.emit('update://progress', progress(256, 1024, 'verifying')));
    expect(result.current.percent).toBe(25);
    expect(result.current.progress?.state).toBe('verifying');
    act(() => fake.emit('update://status', null));
    expect(result.current.status).toBeNull();

    unmount();
    expect(fake.listeners('update://status')).toBe(0);
    expect(fake.listeners('update://progress')).toBe(0);
  });

  it.each([
    ['no status known, checks on', FEED, true, () => null, 1],
    ['the native side already knows a status', FEED, true, () => updateStatus({ state: 'current' }), 0],
    ['automatic checks off', FEED, false, () => null, 0],
    ['no feed address yet', '', true, () => null, 0],
    ['the stored status cannot be read', FEED, true, () => Promise.reject('unavailable'), 1],
  ])('automatic check with %s', async (_, feed, autoCheck, answer, want) => {
    stored = answer;
    mount(feed, autoCheck);
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS - 1));
    expect(fake.callsOf('update_auto_check')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fake.callsOf('update_auto_check')).toHaveLength(want);
    // Whether the feed is asked is the native side's decision, never a plain check.
    expect(fake.callsOf('update_check')).toHaveLength(0);
  });

  // The native side answers null when today's check already ran (at an
  // earlier start, or by its own start-up check still under way).
  it.each([
    ['nothing (the day was already checked)', null, null],
    ['the status of its check', updateStatus(), 'available'],
    ['a check stopped by a newer one', updateStatus({ state: 'error', message: CHECK_CANCELLED }), null],
  ])('an automatic check answered with %s asks once and takes what it is told', async (_, answer, want) => {
    const { result } = mount();
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS));
    autoChecks[0]!.resolve(answer);
    await settle();
    expect(result.current.checking).toBe(false);
    expect(result.current.status?.state ?? null).toBe(want);
    await act(() => vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS * 20));
    expect(fake.callsOf('update_auto_check')).toHaveLength(1);
    expect(fake.callsOf('update_check')).toHaveLength(0);
  });

  it('runs the automatic check once per start, also when the check itself fails and nothing is known', async () => {
    const { result } = mount();
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS));
    expect(result.current.checking).toBe(true);
    autoChecks[0]!.reject('The updater is unavailable; restart Palvo.');
    await settle();
    expect(result.current.checking).toBe(false);
    expect(result.current.status).toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS * 20));
    expect(fake.callsOf('update_auto_check')).toHaveLength(1);
  });

  it('checks 1,200 ms after automatic checks are switched on', async () => {
    const { rerender } = mount(FEED, false);
    await settle();
    rerender({ feed: FEED, autoCheck: true });
    await act(() => vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS));
    expect(fake.callsOf('update_auto_check')).toHaveLength(1);
  });

  it('runs no automatic check after a check of the user, even when its status is later forgotten', async () => {
    const { result, rerender } = mount(FEED, false);
    await settle();
    act(() => result.current.check());
    checks[0]!.resolve({ status: updateStatus({ state: 'error', message: 'offline' }), downloadReady: false });
    await settle();
    act(() => fake.emit('update://status', null));
    rerender({ feed: FEED, autoCheck: true });
    await act(() => vi.advanceTimersByTimeAsync(AUTO_CHECK_DELAY_MS * 3));
    expect(fake.callsOf('update_check')).toHaveLength(1);
    expect(fake.callsOf('update_auto_check')).toHaveLength(0);
  });

  it('check takes the answer, ignores a second press while running, and falls back to the stored status', async () => {
    const { result } = mount(FEED, false);
    await settle();
    act(() => result.current.check());
    act(() => result.current.check());
    expect(fake.callsOf('update_check')).toHaveLength(1);
    checks[0]!.resolve({ status: updateStatus(), downloadReady: true });
    await settle();
    expect(result.current.status?.state).toBe('available');
    expect(result.current.checking).toBe(false);

    stored = () => updateStatus({ state: 'error', message: 'Feed request failed' });
    act(() => result.current.check());
    checks[1]!.reject('bridge gone');
    await settle();
    expect(result.current.status?.message).toBe('Feed request failed');
  });

  it('download shows its progress, then the ready status; a failure keeps its message and the stored status', async () => {
    const answer = deferred<unknown>();
    fake.handlers.set('update_download', () => answer.promise);
    const { result } = mount(FEED, false);
    await settle();
    act(() => result.current.download());
    act(() => result.current.download());
    expect(fake.callsOf('update_download')).toHaveLength(1);
    expect(result.current.downloading).toBe(true);
    act(() => fake.emit('update://progress', progress(512, 1024)));
    expect(result.current.percent).toBe(50);
    answer.resolve(ready());
    await settle();
    expect(result.current).toMatchObject({ downloading: false, progress: null, percent: null, installError: null });
    expect(result.current.status?.state).toBe('ready');

    stored = () => updateStatus();
    fake.handlers.set('update_download', () =>
      Promise.reject({ message: 'curl: (7) Connection refused', code: 'update-download-failed', args: ['curl: (7) Connection refused'] }),
    );
    act(() => result.current.download());
    await settle();
    // The refusal's code and values, for the page to say in its language.
    expect(result.current.installError).toEqual({ code: 'update-download-failed', args: ['curl: (7) Connection refused'] });
    expect(result.current.status?.state).toBe('available');
    expect(result.current.downloading).toBe(false);

    // A failure without a code keeps its text as the value of "failed".
    fake.handlers.set('update_download', () => Promise.reject('Update download failed: task panicked: boom'));
    act(() => result.current.download());
    await settle();
    expect(result.current.installError).toEqual({ code: 'failed', args: ['Update download failed: task panicked: boom'] });
  });

  const cancelled = { message: 'The download was cancelled.', code: 'update-download-cancelled', args: [] };
  it.each<[string, boolean, { reject: unknown } | { resolve: UpdateStatus }, string | null, Message | null]>([
    // Discard from elsewhere ends the download; the native side then publishes no status.
    ['stopped by the native side', false, { reject: cancelled }, null, null],
    ['stopped by the native side, said as text', false, { reject: 'The download was cancelled.' }, null, null],
    // Discarded from this page: whatever the ended download answers is moot.
    ['discarded from this page', true, { reject: cancelled }, null, null],
    ['discarded from this page, with another text', true, { reject: 'Update download failed: task was cancelled' }, null, null],
    ['discarded from this page as it finished', true, { resolve: ready() }, null, null],
    // A real failure that merely names a folder with "cancel" in it still shows, and the stored status returns.
    ['a real failure naming a cancel folder', false,
      { reject: { message: 'Permission denied (os error 13)', code: 'update-folder-failed', args: ['/Users/me/cancelled/Palvo Updates', 'Permission denied (os error 13)'] } },
      'available', { code: 'update-folder-failed', args: ['/Users/me/cancelled/Palvo Updates', 'Permission denied (os error 13)'] }],
  ])('a download %s', async (_, discardHere, end, statusAfter, error) => {
    stored = () => updateStatus();
    const answer = deferred<unknown>();
    fake.handlers.set('update_download', () => answer.promise);
    const { result } = mount(FEED, false);
    await settle();
    act(() => result.current.download());
    act(() => fake.emit('update://progress', progress(512, 1024)));
    if (discardHere) act(() => result.current.clear());
    else act(() => fake.emit('update://status', null));
    stored = () => (statusAfter ? updateStatus() : null);
    if ('reject' in end) answer.reject(end.reject);
    else answer.resolve(end.resolve);
    await settle();
    expect(result.current).toMatchObject({ downloading: false, percent: null, installError: error });
    expect(result.current.status?.state ?? null).toBe(statusAfter);
  });

  it('a check stopped by a newer one leaves the status to the newer one', async () => {
    stored = () => updateStatus();
    const { result } = mount(FEED, false);
    await settle();
    act(() => result.current.check());
    checks[0]!.resolve({ status: updateStatus({ state: 'error', availableVersion: '', message: 'The check for updates was cancelled.' }), downloadReady: false });
    await settle();
    expect(result.current.status?.state).toBe('available');
    act(() => fake.emit('update://status', updateStatus({ state: 'current', availableVersion: '0.1.3' })));
    expect(result.current.status?.state).toBe('current');
  });

  it('install without a downloaded file does nothing and calls nothing', async () => {
    stored = () => updateStatus();
    const { result } = mount(FEED, false);
    await settle();
    act(() => result.current.install());
    expect(result.current.installing).toBe(false);
    expect(fake.callsOf('update_install')).toHaveLength(0);
  });

  it.each([
    // An unsigned release's image is only opened for the user: the program goes on at once.
    ['an unsigned release opened for the user', false, () => '/tmp/x.dmg', false, false, null, '/tmp/x.dmg'],
    // A signed one is handed over and the program ends; still running after the grace, it was only opened.
    ['a signed release handed over', true, () => '/tmp/x.dmg', true, false, null, '/tmp/x.dmg'],
    ['a refused install', true,
      () => Promise.reject({ message: 'Palvo cannot replace itself in /Applications. Open the downloaded installer to update by hand.', code: 'update-cannot-replace', args: ['/Applications'] }),
      false, false, { code: 'update-cannot-replace', args: ['/Applications'] }, null],
  ])('install of %s', async (_, signed, answer, installingAfterAnswer, installingAfterGrace, error, opened) => {
    stored = () => ready({ signed });
    fake.handlers.set('update_install', answer);
    const { result } = mount(FEED, false);
    await settle();
    act(() => result.current.install());
    act(() => result.current.install());
    expect(result.current.installing).toBe(true);
    expect(fake.callsOf('update_install')).toHaveLength(1);
    await settle();
    expect(result.current.installing).toBe(installingAfterAnswer);
    expect(result.current.installError).toEqual(error);
    await act(() => vi.advanceTimersByTimeAsync(HANDOFF_GRACE_MS));
    expect(result.current.installing).toBe(installingAfterGrace);
    // What became of the install is kept, so the page can say it.
    expect(result.current.installOpened).toBe(opened);
    expect(result.current.status?.state).toBe('ready');
  });

  it('clear forgets the status and the failure even when the native side refuses', async () => {
    stored = () => ready();
    fake.handlers.set('update_install', () => Promise.reject('Could not open the update: gone'));
    fake.handlers.set('update_clear', () => Promise.reject('busy'));
    const { result } = mount(FEED, false);
    await settle();
    act(() => result.current.install());
    await flush();
    expect(result.current.installError).toEqual({ code: 'failed', args: ['Could not open the update: gone'] });
    act(() => result.current.clear());
    await settle();
    expect(result.current.status).toBeNull();
    expect(result.current.installError).toBeNull();
    expect(fake.callsOf('update_clear')).toHaveLength(1);
  });
});
