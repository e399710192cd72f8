import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, installBridge, type Deferred, type FakeBridge } from '../../test/scriptedBridge';
import { tick } from '../../test/records';
import { JobRunner } from './JobRunner';

type Lane = 'scan' | 'delete';

interface Case {
  name: string;
  /** What happens while the job runs; the command is answered through `answer`. */
  play: (ctx: { runner: JobRunner<string, Lane>; fake: FakeBridge; answer: Deferred<string>; jobId: () => string }) => Promise<void>;
  /** Subscription refused with this text. */
  failingListen?: string;
  /** The job's answer tells what it did on disk. */
  reportsWorkDone?: boolean;
  log: string[];
  outcome: unknown;
  view: string;
  error: string | null;
  cancelJobs: number;
}

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

const cases: Case[] = [
  {
    name: 'normal: listen, command, stop; the answer makes the view',
    play: async ({ answer }) => answer.resolve('new'),
    log: ['listen:palvo://progress', 'invoke:job', 'unlisten:palvo://progress'],
    outcome: { status: 'done', value: 'new' },
    view: 'new',
    error: null,
    cancelJobs: 0,
  },
  {
    name: 'early cancel: pressed before the command went out, nothing is sent',
    play: async ({ runner }) => runner.cancel(),
    log: ['listen:palvo://progress', 'unlisten:palvo://progress'],
    outcome: { status: 'cancelled' },
    view: 'old',
    error: null,
    cancelJobs: 0,
  },
  {
    name: 'answer after cancel: dropped, the previous view stays',
    play: async ({ runner, answer }) => {
      await flush();
      runner.cancel();
      answer.resolve('late');
    },
    log: ['listen:palvo://progress', 'invoke:job', 'invoke:cancel_job', 'unlisten:palvo://progress'],
    outcome: { status: 'cancelled' },
    view: 'old',
    error: null,
    cancelJobs: 1,
  },
  {
    name: 'answer after cancel of a job that reports what it did (a deletion stopped part way): applied',
    reportsWorkDone: true,
    play: async ({ runner, answer }) => {
      await flush();
      runner.cancel();
      answer.resolve('removed 3 of 9, cancelled');
    },
    log: ['listen:palvo://progress', 'invoke:job', 'invoke:cancel_job', 'unlisten:palvo://progress'],
    outcome: { status: 'done', value: 'removed 3 of 9, cancelled' },
    view: 'removed 3 of 9, cancelled',
    error: null,
    cancelJobs: 1,
  },
  {
    name: 'failure after cancel: not shown, whatever its text',
    play: async ({ runner, answer }) => {
      await flush();
      runner.cancel();
      answer.reject('Cleanup failed: interrupted');
    },
    log: ['listen:palvo://progress', 'invoke:job', 'invoke:cancel_job', 'unlisten:palvo://progress'],
    outcome: { status: 'cancelled' },
    view: 'old',
    error: null,
    cancelJobs: 1,
  },
  {
    name: 'error: shown, the previous view stays',
    play: async ({ answer }) => answer.reject('Cleanup failed: disk went away'),
    log: ['listen:palvo://progress', 'invoke:job', 'unlisten:palvo://progress'],
    outcome: { status: 'failed', error: 'Cleanup failed: disk went away' },
    view: 'old',
    error: 'Cleanup failed: disk went away',
    cancelJobs: 0,
  },
  {
    name: "the core's cancellation text: not an error even when this page did not cancel",
    play: async ({ answer }) => answer.reject('operation cancelled'),
    log: ['listen:palvo://progress', 'invoke:job', 'unlisten:palvo://progress'],
    outcome: { status: 'cancelled' },
    view: 'old',
    error: null,
    cancelJobs: 0,
  },
  {
    name: 'subscription refused: no command, its failure shown',
    failingListen: 'event bridge is closed',
    play: async () => undefined,
    log: [],
    outcome: { status: 'failed', error: 'event bridge is closed' },
    view: 'old',
    error: 'event bridge is closed',
    cancelJobs: 0,
  },
  {
    name: 'released job: runs to its end, its answer dropped',
    play: async ({ runner, answer }) => {
      runner.release('scan');
      answer.resolve('stale');
    },
    log: ['listen:palvo://progress', 'invoke:job', 'unlisten:palvo://progress'],
    outcome: { status: 'dropped' },
    view: 'old',
    error: null,
    cancelJobs: 0,
  },
];

describe('JobRunner', () => {
  afterEach(() => vi.useRealTimers());

  it.each(cases)('$name', async ({ play, failingListen, reportsWorkDone, log, outcome, view, error, cancelJobs }) => {
    const answer = deferred<string>();
    const fake = installBridge({ job: () => answer.promise, cancel_job: () => true });
    if (failingListen !== undefined) fake.failingListens.set('palvo://progress', failingListen);
    const runner = new JobRunner<string, Lane>('old');
    const run = runner.run({
      lane: 'scan',
      command: (jobId) => window.__WEBVIEW__!.invoke('job', { jobId }) as Promise<string>,
      apply: (_view, value) => value,
      reportsWorkDone,
    });
    expect(runner.busy('scan')).toBe(true);
    await play({ runner, fake, answer, jobId: () => fake.callsOf('job')[0]!.jobId as string });
    await expect(run).resolves.toEqual(outcome);
    expect(fake.log).toEqual(log);
    expect(runner.getState()).toMatchObject({ view, error, jobs: [], progress: null });
    expect(fake.callsOf('cancel_job')).toHaveLength(cancelJobs);
    expect(fake.listeners('palvo://progress')).toBe(0);
  });

  it('draws the newest job’s progress once a frame and ignores events after its answer', async () => {
    vi.useFakeTimers();
    const answers = [deferred<string>(), deferred<string>()];
    const fake = installBridge({ job: (args) => answers[Number(args.n)]!.promise });
    const runner = new JobRunner<string, Lane>('old');
    const start = (n: number, lane: Lane) =>
      runner.run({ lane, command: (jobId) => window.__WEBVIEW__!.invoke('job', { jobId, n }) as Promise<string>, apply: (_v, value) => value });
    const first = start(0, 'scan');
    await vi.advanceTimersByTimeAsync(0);
    const second = start(1, 'delete');
    await vi.advanceTimersByTimeAsync(0);
    const [firstId, secondId] = fake.callsOf('job').map((call) => call.jobId as string);
    const changes = vi.fn();
    runner.subscribe(changes);

    // The older job's events are not drawn while a newer one runs; the newer one's burst is drawn once.
    fake.emit('palvo://progress', tick(firstId!, 5, 9));
    for (let done = 1; done <= 50; done += 1) fake.emit('palvo://progress', tick(secondId!, done, 50));
    expect(changes).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(100);
    expect(runner.getState().progress).toMatchObject({ jobId: secondId, done: 50 });
    expect(changes).toHaveBeenCalledTimes(1);

    // The newest job's answer clears the progress; a pending frame draws nothing after it.
    fake.emit('palvo://progress', tick(secondId!, 51, 52));
    answers[1]!.resolve('second');
    await expect(second).resolves.toEqual({ status: 'done', value: 'second' });
    await vi.advanceTimersByTimeAsync(100);
    expect(runner.getState().progress).toBeNull();
    fake.emit('palvo://progress', tick(secondId!, 52, 52));
    await vi.advanceTimersByTimeAsync(100);
    expect(runner.getState().progress).toBeNull();

    // Progress follows the job still running.
    fake.emit('palvo://progress', tick(firstId!, 6, 9));
    await vi.advanceTimersByTimeAsync(100);
    expect(runner.getState().progress).toMatchObject({ jobId: firstId, done: 6 });
    answers[0]!.resolve('first');
    await expect(first).resolves.toEqual({ status: 'done', value: 'first' });
    expect(runner.getState()).toMatchObject({ view: 'first', progress: null, jobs: [] });
  });

  it('keeps every warning of the newest job, in order, past its end until the next job starts', async () => {
    vi.useFakeTimers();
    const answers = [deferred<string>(), deferred<string>()];
    const fake = installBridge({ job: (args) => answers[Number(args.n)]!.promise });
    const runner = new JobRunner<string, Lane>('old');
    const start = (n: number) =>
      runner.run({ lane: 'scan', command: (jobId) => window.__WEBVIEW__!.invoke('job', { jobId, n }) as Promise<string>, apply: (_v, value) => value });
    const warning = (jobId: string, detail: string) => ({
      ...tick(jobId, 0, 0),
      event: 'warning' as const,
      detail,
      message: { code: 'search-folder-skipped', args: [detail] },
    });

    const first = start(0);
    await vi.advanceTimersByTimeAsync(0);
    const firstId = fake.callsOf('job')[0]!.jobId as string;
    // Two warnings and ticks within one frame: no warning is thinned away.
    fake.emit('palvo://progress', warning(firstId, 'one'));
    fake.emit('palvo://progress', tick(firstId, 1, 2));
    fake.emit('palvo://progress', warning(firstId, 'two'));
    fake.emit('palvo://progress', tick(firstId, 2, 2));
    answers[0]!.reject('nothing to do');
    await expect(first).resolves.toEqual({ status: 'failed', error: 'nothing to do' });
    expect(runner.getState()).toMatchObject({
      error: 'nothing to do',
      warnings: [
        { code: 'search-folder-skipped', args: ['one'] },
        { code: 'search-folder-skipped', args: ['two'] },
      ],
    });

    const second = start(1);
    expect(runner.getState().warnings).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    // A warning of a job that is no longer running is not its successor's.
    fake.emit('palvo://progress', warning(firstId, 'late'));
    answers[1]!.resolve('second');
    await expect(second).resolves.toEqual({ status: 'done', value: 'second' });
    expect(runner.getState().warnings).toEqual([]);
  });

  it('keeps an early cancel to its own runner and job', async () => {
    const fake = installBridge({ job: () => 'done' });
    const one = new JobRunner<string, Lane>('old');
    const two = new JobRunner<string, Lane>('old');
    const run = (runner: JobRunner<string, Lane>) =>
      runner.run({ lane: 'scan', command: (jobId) => window.__WEBVIEW__!.invoke('job', { jobId }) as Promise<string>, apply: (_v, value) => value });
    const cancelled = run(one);
    const other = run(two);
    one.cancel();
    await expect(cancelled).resolves.toEqual({ status: 'cancelled' });
    await expect(other).resolves.toEqual({ status: 'done', value: 'done' });
    // The cancel is not held over to the runner's next job.
    await expect(run(one)).resolves.toEqual({ status: 'done', value: 'done' });
    expect(fake.callsOf('job')).toHaveLength(2);
  });

  it('dispose cancels every running job: an answer is dropped, a command not yet out is never sent', async () => {
    const answers = [deferred<string>(), deferred<string>()];
    const fake = installBridge({ job: (args) => answers[Number(args.n)]!.promise, cancel_job: () => true });
    const runner = new JobRunner<string, Lane>('old');
    const start = (n: number, lane: Lane) =>
      runner.run({ lane, command: (jobId) => window.__WEBVIEW__!.invoke('job', { jobId, n }) as Promise<string>, apply: (_v, value) => value });
    const posted = start(0, 'scan');
    await flush();
    const waiting = start(1, 'delete');
    runner.dispose();
    answers[0]!.resolve('late');
    await expect(posted).resolves.toEqual({ status: 'dropped' });
    await expect(waiting).resolves.toEqual({ status: 'cancelled' });
    expect(fake.callsOf('job')).toHaveLength(1);
    expect(fake.callsOf('cancel_job')).toEqual([{ jobId: fake.callsOf('job')[0]!.jobId }]);
    expect(runner.getState().view).toBe('old');
  });
});
