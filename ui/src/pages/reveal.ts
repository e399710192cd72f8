// Shows an entry in the file manager where a failure needs no word (the entry
// may be gone by now).
import { commandApi } from '../bridge';

/** `pathKey`, when the entry came with one, names its exact bytes. */
export function revealQuietly(path: string, pathKey?: string): void {
  commandApi.revealPath(path, pathKey).catch(() => undefined);
}
