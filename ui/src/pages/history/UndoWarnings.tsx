// What an undo put back leaving something behind: a copy that stayed in the
// Trash when the item came back across volumes, or a history file that could
// not record the undo. Shown until dismissed.
import type { SkippedView } from '../../bridge';
import { messageDetail, messageText, type Message } from '../../catalogue/messages';
import { InlineError } from '../../components';
import { ellipsizeMiddle, formatCount, plural } from '../../format/format';
import { useI18n } from '../../i18n/useI18n';

/** Warnings listed by name; the rest are counted. */
const SHOWN = 5;

/** A warning as its message; one without a code says that something failed, its text as the detail. */
function saidOf(warning: SkippedView): Message {
  return warning.reasonCode ?? { code: 'failed', args: [warning.reason] };
}

/** A warning of the history file. */
function isUnrecorded(warning: SkippedView): boolean {
  return saidOf(warning).code === 'undo-not-recorded';
}

export function UndoWarnings({ warnings, onDismiss }: { warnings: readonly SkippedView[]; onDismiss: () => void }) {
  const { t, bin } = useI18n();
  if (warnings.length === 0) return null;
  const unrecorded = warnings.filter(isUnrecorded);
  const copies = warnings.filter((warning) => !isUnrecorded(warning));
  const n = copies.length;
  const rest = n - SHOWN;
  // The system's own words, if any, go under the path in the tooltip.
  const line = (warning: SkippedView, key: string) => {
    const said = saidOf(warning);
    const detail = messageDetail(said, t);
    return (
      <span key={key} style={{ display: 'block' }} title={detail === null ? warning.path : `${warning.path}\n${detail}`}>
        {ellipsizeMiddle(warning.path, 60)} — {messageText(said, t)}
      </span>
    );
  };
  return (
    <InlineError
      onDismiss={onDismiss}
      message={
        <>
          {n > 0 && t(`${formatCount(n)} ${plural(n, 'item came', 'items came')} back, but left a copy in the ${bin}:`, `${formatCount(n)} 项已还原，但${bin}中仍留有副本：`)}
          {n > 0 && (
            <span className="history-undo-warnings" style={{ display: 'block', marginTop: 4 }}>
              {copies.slice(0, SHOWN).map((warning, i) => line(warning, `${warning.path}-${i}`))}
              {rest > 0 && <span style={{ display: 'block' }}>{t(`and ${formatCount(rest)} more`, `另有 ${formatCount(rest)} 项`)}</span>}
            </span>
          )}
          {unrecorded.length > 0 && (
            <span className="history-undo-warnings" style={{ display: 'block', marginTop: n > 0 ? 4 : 0 }}>
              {t('History could not record this undo; the items are back all the same:', '历史记录未能记下这次还原，但文件已放回：')}
              {unrecorded.map((warning, i) => line(warning, `unrecorded-${i}`))}
            </span>
          )}
        </>
      }
    />
  );
}
