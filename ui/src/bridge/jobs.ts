// Jobs with progress, the folder picker, and how failures become messages.
import { commandApi } from './commandApi';
import { openDialog, type StopListening } from './native';
import type { FolderDialogOptions, ProgressView } from './types';
import { messageDetail, messageText, type Message } from '../catalogue/messages';

/** The core's text for a cancelled job. */
export const CANCELLED_TEXT = 'operation cancelled';

/** A random UUID; where the web view offers none, time and a random base-36 fraction. */
export function newJobId(): string {
  const source = globalThis.crypto as Crypto | undefined;
  if (source && typeof source.randomUUID === 'function') {
    try {
      return source.randomUUID();
    } catch {
      // Not a secure context: fall through to the plain form.
    }
  }
  return `${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

/**
 * Passes to the handler the progress events of this job only; resolves once
 * the subscription stands, so the job's command may then go out (the job
 * runner in src/jobs/ does all of this).
 */
export function listenJob(jobId: string, handler: (progress: ProgressView) => void): Promise<StopListening> {
  return commandApi.onProgress((progress) => {
    if (progress.jobId === jobId) handler(progress);
  });
}

/** Asks the native side to cancel a job; a failure counts as false. */
export async function cancelJobQuietly(jobId: string): Promise<boolean> {
  try {
    return (await commandApi.cancelJob(jobId)) === true;
  } catch {
    return false;
  }
}

/** The message of a failure: text as is, an error's message (a native refusal's English too), else JSON or plain text. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  const coded = failureMessage(error);
  if (coded) return coded.english;
  try {
    const json = JSON.stringify(error);
    if (typeof json === 'string') return json;
  } catch {
    // Cycles and big integers have no JSON form.
  }
  return String(error);
}

/** A native refusal made as a message ({message, code, args}): its message and English; null for any other failure. */
export function failureMessage(error: unknown): (Message & { english: string }) | null {
  if (typeof error !== 'object' || error === null) return null;
  const { message, code, args } = error as { message?: unknown; code?: unknown; args?: unknown };
  if (typeof message !== 'string' || typeof code !== 'string' || !Array.isArray(args)) return null;
  return { code, args: args.map(String), english: message };
}

/** A failure as a message: a native refusal's own, any other failure as a plain failure with its text. */
export function failureSaid(error: unknown): Message {
  const coded = failureMessage(error);
  return coded ? { code: coded.code, args: coded.args } : { code: 'failed', args: [errorText(error)] };
}

/** A failure for people, in the window's language: said from its code; a failure without one says that something failed (its text in English, or as the detail). */
export function failureText(error: unknown, t: (en: string, zh: string) => string): string {
  return messageText(failureSaid(error), t);
}

/** The program's own words under a failure, when its sentence does not already hold them; else null. */
export function failureDetail(error: unknown, t: (en: string, zh: string) => string): string | null {
  return messageDetail(failureSaid(error), t);
}

/**
 * True when a failure is a cancellation: the page itself cancelled that job
 * (cancelRequested), or the text is exactly the core's cancellation text. A
 * real failure whose text merely mentions "cancel" (a path, say) is not one.
 */
export function isCancelledError(error: unknown, cancelRequested = false): boolean {
  return cancelRequested || errorText(error) === CANCELLED_TEXT;
}

/** The native folder picker: the chosen path, or null when the user cancelled. */
export async function openFolderDialog(options: FolderDialogOptions): Promise<string | null> {
  const answer = await openDialog({ ...options });
  return typeof answer === 'string' ? answer : null;
}
