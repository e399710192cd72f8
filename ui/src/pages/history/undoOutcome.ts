// What the history page tells after an undo.
import type { SkippedView, UndoResultView } from '../../bridge';
import { messageText } from '../../catalogue/messages';
import { formatCount, plural } from '../../format/format';

type Translate = (en: string, zh: string) => string;

/** Reasons the toast names; the others are counted. */
const REASONS_SHOWN = 3;

/**
 * Why items stayed where they were: each distinct reason once, in the
 * window's language, from the code the core sent; empty when none came with one.
 */
export function skipReasonsText(items: readonly SkippedView[] | undefined, t: Translate): string {
  const said = (items ?? []).flatMap((item) => (item.reasonCode ? [messageText(item.reasonCode, t)] : []));
  const reasons = [...new Set(said)];
  if (reasons.length === 0) return '';
  const list = reasons.slice(0, REASONS_SHOWN).join(t('; ', '；'));
  const rest = reasons.length - REASONS_SHOWN;
  if (rest <= 0) return list;
  return t(`${list}; and ${formatCount(rest)} more`, `${list}；另有 ${formatCount(rest)} 种原因`);
}

/**
 * The toast: the items put back, those skipped with why, and apart from them
 * those the run had removed for good (they lay in a Trash already), which no
 * undo could bring back.
 */
export function undoToastText(result: UndoResultView, t: Translate, bin: string): string {
  const { restored, skipped } = result;
  const permanent = result.permanent ?? 0;
  let text = t(`${formatCount(restored)} ${plural(restored, 'item', 'items')} restored`, `已还原 ${formatCount(restored)} 项`);
  if (skipped > 0) {
    text += t(`, ${formatCount(skipped)} skipped`, `，${formatCount(skipped)} 项跳过`);
    const why = skipReasonsText(result.skippedItems, t);
    if (why !== '') text += t(` (${why})`, `（${why}）`);
  }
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
