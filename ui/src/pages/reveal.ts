// Shows an entry in the file manager where a failure needs no word (the entry
// may be gone by now).
import { commandApi } from '../bridge';

export function revealQuietly(path: string): void {
  commandApi.revealPath(path).catch(() => undefined);
}
