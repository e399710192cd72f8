// Runs the interface's jobs with progress: a new job id, a progress
// subscription that stands before the command goes out, the command, and the
// subscription stopped when it answers. The runner keeps what the answers
// made (the view), the jobs still running, the progress to draw and the
// message of the last failure; pages read it through useSyncExternalStore.
//
// Rules every job follows:
// - Cancel pressed before the command went out: the command is not sent, and
//   the job ends as cancelled.
// - An answer (or failure) of a job the user cancelled is dropped: the
//   previous view stays and no error is shown. A job whose answer tells what
//   it already did on disk (a deletion) is the exception: a Cancel stops it
//   part way, and its answer says what went, so it is applied.
// - A job released from its lane (superseded by another job, or its purpose
//   gone, such as a closed plan) still runs to its end, but its answer is
//   dropped too.
// - Progress and Cancel follow the newest job still running; progress is
//   drawn at most once per animation frame. Its warnings are kept apart, each
//   one, until the next job starts: they say what the answer (or the
//   failure) alone does not, such as a folder the job passed over.
import {
  cancelJobQuietly,
  errorText,
  failureSaid,
  isCancelledError,
  listenJob,
  newJobId,
  type Message,
  type ProgressView,
  type StopListening,
} from '../bridge';
import { onNextFrame, type CancelFrame } from './frame';
import { Store } from './Store';

export interface RunningJob<Lane extends string> {
  id: string;
  lane: Lane;
  /** False once released from its lane: its answer no longer counts. */
  held: boolean;
  /** The user asked for its end. */
  cancelled: boolean;
}

export interface JobState<V, Lane extends string> {
  view: V;
  /** The jobs still running, oldest first. */
  jobs: readonly RunningJob<Lane>[];
  /** The latest progress of the newest running job, as drawn. */
  progress: ProgressView | null;
  /** The message of the last failure shown, or null. */
  error: string | null;
  /** The last failure as a message, when the native side made it one: the page says it in its language. */
  errorMessage?: Message | null;
  /** The warnings the newest job published, in order; kept after its end until the next job starts. */
  warnings: readonly Message[];
}

/** How a job ended. Only `done` applied its answer to the view. */
export type JobOutcome<T> =
  | { status: 'done'; value: T }
  | { status: 'failed'; error: string }
  | { status: 'cancelled' }
  | { status: 'dropped' };

export interface JobRequest<V, Lane extends string, T> {
  lane: Lane;
  /** Sends the job's command; called at most once, after the subscription stands. */
  command: (jobId: string) => Promise<T>;
  /** The view made from the answer. */
  apply: (view: V, answer: T) => V;
  /** Lanes whose jobs this one supersedes: their answers are dropped. */
  releases?: readonly Lane[];
  /**
   * The answer tells what the job did on disk (a deletion): it is applied
   * even after Cancel, since the previous view no longer holds.
   */
  reportsWorkDone?: boolean;
  /**
   * The id of a job already running on the native side (one a page before a
   * reload started): the runner follows it under that id, and `command`
   * waits for its end. Cancel reaches it at once.
   */
  adopt?: string;
  /** The progress to draw until the job's next event (an adopted job's latest). */
  progress?: ProgressView | null;
}

interface JobRecord<Lane extends string> extends RunningJob<Lane> {
  /** The command went out: a cancel then goes to the native side. */
  posted: boolean;
}

export class JobRunner<V, Lane extends string = string> {
  private readonly store: Store<JobState<V, Lane>>;
  private records: JobRecord<Lane>[] = [];
  private pending: { progress: ProgressView } | null = null;
  private cancelFrame: CancelFrame | null = null;

  constructor(view: V) {
    this.store = new Store<JobState<V, Lane>>({ view, jobs: [], progress: null, error: null, warnings: [] });
  }

  readonly getState = (): JobState<V, Lane> => this.store.getState();
  readonly subscribe = (listener: () => void): (() => void) => this.store.subscribe(listener);

  /** Whether a job of the lane is running; with `heldOnly`, only one whose answer still counts. */
  busy(lane?: Lane, heldOnly = false): boolean {
    return this.records.some((job) => (lane === undefined || job.lane === lane) && (!heldOnly || job.held));
  }

  /** Changes the view outside a job (a selection, a closed plan). */
  update(change: (view: V) => V): void {
    const view = this.store.getState().view;
    const next = change(view);
    if (next !== view) this.store.set({ view: next });
  }

  /** Shows a failure (with its message, when it came as one) or clears it. */
  setError(error: string | null, errorMessage: Message | null = null): void {
    const state = this.store.getState();
    if (state.error !== error || (state.errorMessage ?? null) !== errorMessage) this.store.set({ error, errorMessage });
  }

  /** Runs one job to its end. Never rejects. */
  async run<T>(request: JobRequest<V, Lane, T>): Promise<JobOutcome<T>> {
    const adopted = request.adopt !== undefined;
    const job: JobRecord<Lane> = { id: request.adopt ?? newJobId(), lane: request.lane, held: true, cancelled: false, posted: adopted };
    for (const other of this.records) if (request.releases?.includes(other.lane)) other.held = false;
    this.records.push(job);
    this.dropProgress();
    this.store.set({ jobs: this.snapshot(), progress: request.progress ?? null, error: null, errorMessage: null, warnings: [] });

    let stop: StopListening | null = null;
    let outcome: { ok: true; value: T } | { ok: false; error: unknown };
    try {
      stop = await listenJob(job.id, (progress) => this.onProgress(job, progress));
      if (job.cancelled && !adopted) return this.end(job, { status: 'cancelled' });
      job.posted = true;
      outcome = { ok: true, value: await request.command(job.id) };
    } catch (error) {
      outcome = { ok: false, error };
    } finally {
      stop?.();
    }
    if (!job.held) return this.end(job, { status: 'dropped' });
    // The job's end and what it brings show in one change of state.
    if (outcome.ok && (!job.cancelled || request.reportsWorkDone)) {
      const view = request.apply(this.store.getState().view, outcome.value);
      return this.end(job, { status: 'done', value: outcome.value }, { view });
    }
    if (!outcome.ok && !isCancelledError(outcome.error, job.cancelled)) {
      const message = errorText(outcome.error);
      // Said in the page's language: a failure without a code of its own says that it failed.
      return this.end(job, { status: 'failed', error: message }, { error: message, errorMessage: failureSaid(outcome.error) });
    }
    return this.end(job, { status: 'cancelled' });
  }

  /** Cancels the newest running job; one whose command has not gone out is never sent. */
  cancel(): void {
    const job = this.records[this.records.length - 1];
    if (job) this.cancelJob(job);
  }

  /** Drops the answers of the lane's running jobs; they run on to their end. */
  release(lane: Lane): void {
    let changed = false;
    for (const job of this.records) {
      if (job.lane === lane && job.held) {
        job.held = false;
        changed = true;
      }
    }
    if (changed) this.store.set({ jobs: this.snapshot() });
  }

  /** Cancels and releases every running job: nobody is left to see their answers. */
  dispose(): void {
    for (const job of this.records) {
      job.held = false;
      this.cancelJob(job);
    }
    this.dropProgress();
  }

  private cancelJob(job: JobRecord<Lane>): void {
    if (job.cancelled) return;
    job.cancelled = true;
    if (job.posted) void cancelJobQuietly(job.id);
    this.store.set({ jobs: this.snapshot() });
  }

  private onProgress(job: JobRecord<Lane>, progress: ProgressView): void {
    if (job.cancelled || this.records[this.records.length - 1] !== job) return;
    // Rare, and each one counts: never thinned to the latest.
    if (progress.event === 'warning' && (progress.message || progress.detail)) {
      // A warning made without a code is shown as the program's own words.
      const said = progress.message ?? { code: 'failed', args: [progress.detail ?? ''] };
      this.store.set({ warnings: [...this.store.getState().warnings, said] });
    }
    this.pending = { progress };
    if (this.cancelFrame) return;
    this.cancelFrame = onNextFrame(() => {
      this.cancelFrame = null;
      const latest = this.pending;
      this.pending = null;
      if (latest) this.store.set({ progress: latest.progress });
    });
  }

  private end<T>(job: JobRecord<Lane>, outcome: JobOutcome<T>, changes: Partial<JobState<V, Lane>> = {}): JobOutcome<T> {
    const wasNewest = this.records[this.records.length - 1] === job;
    this.records = this.records.filter((other) => other !== job);
    if (wasNewest) this.dropProgress();
    this.store.set({ ...changes, jobs: this.snapshot(), ...(wasNewest ? { progress: null } : {}) });
    return outcome;
  }

  private dropProgress(): void {
    this.pending = null;
    this.cancelFrame?.();
    this.cancelFrame = null;
  }

  private snapshot(): RunningJob<Lane>[] {
    return this.records.map(({ id, lane, held, cancelled }) => ({ id, lane, held, cancelled }));
  }
}
