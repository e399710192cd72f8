// What the history page tells after an undo.
import type { UndoResultView } from '../../bridge';
import { formatCount, plural } from '../../format/format';

type Translate = (en: string, zh: string) => string;

/**
 * The toast: the items put back, those skipped, and apart from them those
 * the run had removed for good (they lay in a Trash already), which no undo
 * could bring back.
 */
export function undoToastText(result: UndoResultView, t: Translate, bin: string): string {
  const { restored, skipped } = result;
  const permanent = result.permanent ?? 0;
  let text = t(`${formatCount(restored)} ${plural(restored, 'item', 'items')} restored`, `已还原 ${formatCount(restored)} 项`);
  if (skipped > 0) text += t(`, ${formatCount(skipped)} skipped`, `，${formatCount(skipped)} 项跳过`);
  if (permanent > 0) {
    text += t(
      ` · ${formatCount(permanent)} ${plural(permanent, 'was', 'were')} already in the ${bin} and ${plural(permanent, 'was', 'were')} removed permanently`,
      ` · ${formatCount(permanent)} 项原本已在${bin}中，已被永久删除`,
    );
  }
  return text;
}

/** The restore dialog's word on the items of a run that went for good; empty when none did. */
export function permanentNote(count: number, t: Translate, bin: string): string {
  if (count === 0) return '';
  return t(
    `${formatCount(count)} ${plural(count, 'item was', 'items were')} already in the ${bin} and ${plural(count, 'was', 'were')} removed permanently: ${plural(count, 'it', 'they')} cannot be restored.`,
    `其中 ${formatCount(count)} 项原本已在${bin}中，已被永久删除，无法还原。`,
  );
}
