// The frame every workspace job runs in: subscribe to the job's progress,
// wait until the subscription stands, call the command (unless the job was
// cancelled meanwhile), always unsubscribe.
import { listenJob, postJobCommand, type ProgressView, type StopListening } from '../bridge';

export type JobOutcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

/**
 * Runs `call` as job `jobId`, handing its progress events to `onProgress`.
 * When the subscription fails the command is not called and the failure is
 * the outcome; a job cancelled before its command was called ends as
 * cancelled without calling it. Never rejects.
 */
export async function runJob<T>(
  jobId: string,
  onProgress: (progress: ProgressView) => void,
  call: () => Promise<T>,
): Promise<JobOutcome<T>> {
  let stop: StopListening;
  try {
    stop = await listenJob(jobId, onProgress);
  } catch (error) {
    return { ok: false, error };
  }
  try {
    return { ok: true, value: await postJobCommand(jobId, call) };
  } catch (error) {
    return { ok: false, error };
  } finally {
    stop();
  }
}
