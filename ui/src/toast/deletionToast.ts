// The toast that follows a deletion or an uninstall: how it ended, said as a
// function of the window's language, so it speaks the language shown when it
// is drawn, not the one of the moment the run was confirmed.
import type { DeleteResultView } from '../bridge/types';
import type { I18nValue } from '../i18n/context';
import { deletionEnd, notRecorded, notRemoved, recordIncomplete, type DeletionKind } from '../components/ResultSummary';
import { formatBytes, formatCount, plural } from '../format/format';
import { freedBytes } from '../pages/cleanup/freed';
import type { ToastText, ToastTone } from './context';

export function deletionToast(outcome: DeleteResultView, kind: DeletionKind): { text: ToastText; tone: ToastTone } {
  const end = deletionEnd(outcome);
  const left = notRemoved(outcome);
  const tone: ToastTone = end === 'complete' ? 'success' : 'warning';
  if (kind === 'uninstall') {
    return {
      tone,
      text: ({ t }) => {
        const removed = t(`${formatCount(outcome.removed)} ${plural(outcome.removed, 'item', 'items')} removed`, `已移除 ${formatCount(outcome.removed)} 个项目`);
        if (end === 'stopped') return t(`Uninstall stopped · ${removed}`, `卸载已停止 · ${removed}`);
        const history = historyClause(outcome, t);
        if (left > 0)
          return (
            t(
              `Uninstall finished with problems · ${removed} · ${formatCount(left)} could not be removed`,
              `卸载已完成，但有问题 · ${removed} · ${formatCount(left)} 项未能移除`,
            ) + history
          );
        return removed + history;
      },
    };
  }
  return {
    tone,
    text: ({ t }) => {
      const freed = formatBytes(freedBytes(outcome));
      if (end === 'stopped') return t(`Cleanup stopped · ${freed} cleaned`, `清理已停止 · 已清理 ${freed}`);
      const history = historyClause(outcome, t);
      if (left > 0) return t(`${freed} cleaned · ${formatCount(left)} not removed`, `已清理 ${freed} · ${formatCount(left)} 项未移除`) + history;
      return t(`${freed} cleaned`, `已清理 ${freed}`) + history;
    },
  };
}

/** What History lacks of the run, said also beside items that were not removed (a Trash run whose notes failed has both). */
function historyClause(outcome: DeleteResultView, t: I18nValue['t']): string {
  if (notRecorded(outcome)) return t(' · not recorded in History', ' · 未记入历史记录');
  if (recordIncomplete(outcome)) return t(' · History may not list everything', ' · 历史记录可能不完整');
  return '';
}
