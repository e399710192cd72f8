// What a finished deletion freed, with the next steps; it says so when
// anything chosen stayed, when Cancel stopped it, or when History could not
// record it or holds only part of it.
import { Check, TriangleAlert } from 'lucide-react';
import type { DeleteMode, DeleteResultView } from '../bridge/types';
import { messageDetail, messageText } from '../catalogue/messages';
import { skipReasonText } from '../catalogue/texts';
import { formatBytes, formatCount, plural } from '../format/format';
import { useI18n } from '../i18n/useI18n';
import { Button } from './controls';

export interface ResultSummaryProps {
  removed: number;
  freed: number;
  failed: number;
  mode: DeleteMode;
  /** The whole result, for the items not removed on their own and those removed for good. */
  outcome?: DeleteResultView;
  /** What ran: a cleanup (Daily cleanup, Deep Clean) or an uninstall. */
  kind?: DeletionKind;
  /**
   * How many of the run's items are in the Trash now (an undo from History
   * may have put them back since); not given or null: as many as the run moved there.
   */
  inTrash?: number | null;
  onAgain: () => void;
  onHistory: () => void;
}

/**
 * Failures listed by name; the rest are counted (a run whose History volume
 * filled refuses every move after that, each for the same cause).
 */
const FAILURES_SHOWN = 5;

/** How a deletion ended, as the summary and its toast say it. */
export type DeletionEnd = 'complete' | 'stopped' | 'problems';

/** What a deletion was, as its summary and toast name it. */
export type DeletionKind = 'cleanup' | 'uninstall';

/** Chosen items that were gone from their place before their turn came: not removed by this run, yet gone. */
export function alreadyGone(outcome: DeleteResultView): number {
  return outcome.skipped.filter((skip) => skip.code === 'already-removed').length;
}

/** Items chosen that did not leave: refused before removal or failed while removing (not those already gone). */
export function notRemoved(outcome: DeleteResultView): number {
  const refused = outcome.refused ?? outcome.skipped.filter((skip) => skip.code !== undefined && skip.code !== 'removed-with').length;
  return Math.max(0, refused - alreadyGone(outcome)) + outcome.failed;
}

/** Items went to the Trash but no History record holds them: nothing can restore them from Palvo. */
export function unrecorded(outcome: DeleteResultView): boolean {
  return outcome.mode === 'trash' && outcome.sessionId === null && outcome.removed > Math.min(outcome.permanent ?? 0, outcome.removed);
}

/** The run removed something that History could not record, in either mode (the answer warns "history-not-written"), or Trash items that no record holds. */
export function notRecorded(outcome: DeleteResultView): boolean {
  const warned = (outcome.warningCodes ?? []).some((warning) => warning.code === 'history-not-written');
  return unrecorded(outcome) || (warned && outcome.removed > 0);
}

/**
 * History holds part of the run only (its last write failed after part of it
 * stood on disk, or a note of a removal failed): the answer warns
 * "history-incomplete" and names the record History lists.
 */
export function recordIncomplete(outcome: DeleteResultView): boolean {
  return (outcome.warningCodes ?? []).some((warning) => warning.code === 'history-incomplete') && outcome.removed > 0;
}

export function deletionEnd(outcome: DeleteResultView): DeletionEnd {
  if (outcome.cancelled === true) return 'stopped';
  return notRemoved(outcome) > 0 || notRecorded(outcome) || recordIncomplete(outcome) ? 'problems' : 'complete';
}

export function ResultSummary({ removed, freed, failed, mode, outcome, kind = 'cleanup', inTrash = null, onAgain, onHistory }: ResultSummaryProps) {
  const { t, bin } = useI18n();
  const size = formatBytes(freed);
  const count = formatCount(removed);
  const withHolder = outcome?.removedWith ?? 0;
  const refusedItems = (outcome?.skipped ?? []).filter((skip) => skip.code !== undefined && skip.code !== 'removed-with');
  const gone = outcome ? alreadyGone(outcome) : 0;
  const refused = Math.max(0, (outcome?.refused ?? refusedItems.length) - gone);
  const permanent = Math.min(outcome?.permanent ?? 0, removed);
  const restorable = removed - permanent;
  // The Trash as it is now, not as the run left it.
  const stillIn = inTrash === null ? restorable : Math.min(inTrash, restorable);
  const stopped = outcome?.cancelled === true;
  const end: DeletionEnd = outcome ? deletionEnd(outcome) : failed > 0 ? 'problems' : 'complete';
  // Without a History record nothing can be restored from Palvo: no such promise.
  const recorded = !outcome || !notRecorded(outcome);
  // History lists part of the run: what it offers to restore is what the Trash holds of that part.
  const partial = recorded && outcome !== undefined && recordIncomplete(outcome);
  const incompleteWarning = partial ? (outcome?.warningCodes ?? []).find((warning) => warning.code === 'history-incomplete') : undefined;
  const uninstall = kind === 'uninstall';
  // What could not be removed and why, each said from its code; the system's own words as the tooltip.
  const failures = outcome?.errorCodes ?? [];
  const sentence =
    t(`${count} ${plural(removed, 'item', 'items')} removed`, `已处理 ${count} 项`) +
    (withHolder > 0
      ? t(
          ` · ${formatCount(withHolder)} removed with the folder that held ${plural(withHolder, 'it', 'them')}`,
          ` · ${formatCount(withHolder)} 项随所在文件夹一起移除`,
        )
      : '') +
    (refused > 0 ? t(` · ${formatCount(refused)} not removed`, ` · ${formatCount(refused)} 项未移除`) : '') +
    (gone > 0
      ? t(` · ${formatCount(gone)} ${plural(gone, 'was', 'were')} already gone`, ` · ${formatCount(gone)} 项轮到时已不存在`)
      : '') +
    (failed > 0 ? t(` · ${formatCount(failed)} could not be removed`, ` · ${formatCount(failed)} 项未能删除`) : '') +
    t('.', '。') +
    (stopped
      ? uninstall
        ? t(' Cancel stopped the uninstall before every chosen item was removed.', '卸载已取消，并非所有所选项目都已删除。')
        : t(' Cancel stopped the cleanup before every chosen item was removed.', '清理已取消，并非所有所选项目都已删除。')
      : '') +
    (mode === 'trash' && restorable > 0 && !recorded
      ? uninstall
        ? t(
            ` Palvo could not record this uninstall in History: the items are in the ${bin}, but cannot be restored from Palvo.`,
            `Palvo 未能将此次卸载记入历史记录：文件已在${bin}中，但无法通过 Palvo 还原。`,
          )
        : t(
            ` Palvo could not record this cleanup in History: the items are in the ${bin}, but cannot be restored from Palvo.`,
            `Palvo 未能将此次清理记入历史记录：文件已在${bin}中，但无法通过 Palvo 还原。`,
          )
      : '') +
    ((mode !== 'trash' || restorable === 0) && !recorded
      ? uninstall
        ? t(' Palvo could not record this uninstall in History, so History does not list it.', 'Palvo 未能将此次卸载记入历史记录，历史记录中不会列出它。')
        : t(' Palvo could not record this cleanup in History, so History does not list it.', 'Palvo 未能将此次清理记入历史记录，历史记录中不会列出它。')
      : '') +
    (partial
      ? uninstall
        ? t(' History may not list everything this uninstall removed.', '历史记录可能没有列出此次卸载移除的全部项目。')
        : t(' History may not list everything this cleanup removed.', '历史记录可能没有列出此次清理移除的全部项目。')
      : '') +
    (mode === 'trash' && restorable > 0 && partial
      ? inTrash === null
        ? t(
            ` Items History does not list are in the ${bin}, but cannot be restored from Palvo.`,
            `历史记录未列出的项目在${bin}中，但无法通过 Palvo 还原。`,
          )
        : t(
            ` ${formatCount(stillIn)} ${plural(stillIn, 'item', 'items')} can be restored from History; any others are in the ${bin}, but cannot be restored from Palvo.`,
            `${formatCount(stillIn)} 项可在历史记录中还原；其余项目在${bin}中，但无法通过 Palvo 还原。`,
          )
      : '') +
    (mode === 'trash' && restorable > 0 && recorded && !partial
      ? stillIn === 0
        ? t(
            ` None of them is in the ${bin} any more: History shows what was put back.`,
            `这些文件已不在${bin}中，可在历史记录中查看已还原的项目。`,
          )
        : stillIn === removed
          ? t(` Items are in the ${bin} and can still be restored from History.`, `文件已移入${bin}，可在历史记录中还原。`)
          : t(
              ` ${formatCount(stillIn)} ${plural(stillIn, 'item is', 'items are')} in the ${bin} and can still be restored from History.`,
              `${formatCount(stillIn)} 项在${bin}中，仍可在历史记录中还原。`,
            )
      : '') +
    (mode === 'trash' && permanent > 0
      ? t(
          ` ${formatCount(permanent)} ${plural(permanent, 'item', 'items')} already in the ${bin} ${plural(permanent, 'was', 'were')} removed permanently.`,
          `${formatCount(permanent)} 项原已在${bin}中，已被永久删除。`,
        )
      : '');
  return (
    <div className={end === 'complete' ? 'result-summary' : 'result-summary is-warning'}>
      <div className="result-check" aria-hidden="true">
        {end === 'complete' ? <Check size={28} strokeWidth={2.6} /> : <TriangleAlert size={26} strokeWidth={2.4} />}
      </div>
      <div className="result-copy">
        <div className="result-eyebrow">
          {uninstall
            ? end === 'stopped'
              ? t('Uninstall stopped', '卸载已停止')
              : end === 'problems'
                ? t('Uninstall finished with problems', '卸载已完成，但有问题')
                : t('Uninstall complete', '卸载完成')
            : end === 'stopped'
              ? t('Cleanup stopped', '清理已停止')
              : end === 'problems'
                ? t('Cleanup finished with problems', '清理已完成，但有问题')
                : t('Cleanup complete', '清理完成')}
        </div>
        <h2>{t(`${size} reclaimed`, `已释放 ${size}`)}</h2>
        <p>{sentence}</p>
        {refusedItems.length > 0 && (
          <ul className="result-skipped">
            {refusedItems.map((skip) => (
              <li key={skip.path}>
                <span className="result-skipped-path">{skip.path}</span>
                {' — '}
                {skipReasonText(skip, t)}
              </li>
            ))}
          </ul>
        )}
        {incompleteWarning && (
          <ul className="result-skipped result-failures">
            <li title={messageDetail(incompleteWarning, t) ?? undefined} data-detail="">
              {messageText(incompleteWarning, t)}
            </li>
          </ul>
        )}
        {failures.length > 0 && (
          <ul className="result-skipped result-failures">
            {failures.slice(0, FAILURES_SHOWN).map((failure, index) => (
              <li key={index} title={messageDetail(failure, t) ?? undefined} data-detail="">
                {messageText(failure, t)}
              </li>
            ))}
            {failures.length > FAILURES_SHOWN && (
              <li className="result-failures-more">
                {t(`and ${formatCount(failures.length - FAILURES_SHOWN)} more`, `另有 ${formatCount(failures.length - FAILURES_SHOWN)} 项`)}
              </li>
            )}
          </ul>
        )}
      </div>
      <div className="result-actions">
        <Button variant="ghost" onClick={onHistory}>
          {t('View history', '查看历史')}
        </Button>
        <Button variant="primary" onClick={onAgain}>
          {t('Scan again', '再次扫描')}
        </Button>
      </div>
    </div>
  );
}
