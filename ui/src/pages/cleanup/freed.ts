import type { DeleteResultView } from '../../bridge';

/** What a deletion freed on disk: the allocated size, else the logical one. */
export function freedBytes(result: DeleteResultView): number {
  return result.freedAllocated !== 0 ? result.freedAllocated : result.freed;
}
