// How a measured folder's space divides among its listed entries.
import type { Node } from '../../bridge';
import type { Tone } from '../../catalogue';
import { percentOf } from '../../format/format';

/** The colours of the listed entries, in turn. */
export const STORAGE_TONES: readonly Tone[] = ['blue', 'violet', 'cyan', 'teal', 'orange', 'pink', 'indigo', 'slate'];

/** What a node or file occupies: its blocks on disk, else its length. */
export function shownSize(entry: { allocated: number; logical: number }): number {
  return entry.allocated || entry.logical;
}

export interface Slice {
  child: Node;
  size: number;
  /** Percent of the folder, unrounded. */
  share: number;
  tone: Tone;
}

export interface Breakdown {
  size: number;
  slices: Slice[];
  /** Percent of the folder the listed entries cover. */
  coverage: number;
  /** The space not listed (never negative) and its share, when some is left. */
  rest: { size: number; share: number } | null;
}

export function breakdown(node: Node): Breakdown {
  const size = shownSize(node);
  const whole = Math.max(size, 1);
  const sorted = node.children
    .map((child) => ({ child, size: shownSize(child) }))
    .sort((a, b) => b.size - a.size);
  const slices = sorted.map(({ child, size: childSize }, index) => ({
    child,
    size: childSize,
    share: percentOf(childSize, whole),
    tone: STORAGE_TONES[index % STORAGE_TONES.length] as Tone,
  }));
  const listed = sorted.reduce((sum, slice) => sum + slice.size, 0);
  const coverage = percentOf(listed, whole);
  const rest = slices.length > 0 && coverage < 100 ? { size: Math.max(0, size - listed), share: 100 - coverage } : null;
  return { size, slices, coverage, rest };
}
