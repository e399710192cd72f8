// What an undo put back leaving something behind: a copy that stayed in the
// Trash when the item came back across volumes. Shown until dismissed.
import type { SkippedView } from '../../bridge';
import { undoWarningText } from '../../catalogue/texts';
import { InlineError } from '../../components';
import { ellipsizeMiddle, formatCount, plural } from '../../format/format';
import { useI18n } from '../../i18n/useI18n';

/** Warnings listed by name; the rest are counted. */
const SHOWN = 5;

export function UndoWarnings({ warnings, onDismiss }: { warnings: readonly SkippedView[]; onDismiss: () => void }) {
  const { t, bin } = useI18n();
  if (warnings.length === 0) return null;
  const n = warnings.length;
  const rest = n - SHOWN;
  return (
    <InlineError
      onDismiss={onDismiss}
      message={
        <>
          {t(`${formatCount(n)} ${plural(n, 'item came', 'items came')} back, but left a copy in the ${bin}:`, `${formatCount(n)} 项已还原，但${bin}中仍留有副本：`)}
          <span className="history-undo-warnings" style={{ display: 'block', marginTop: 4 }}>
            {warnings.slice(0, SHOWN).map((warning, i) => (
              <span key={`${warning.path}-${i}`} style={{ display: 'block' }} title={warning.path}>
                {ellipsizeMiddle(warning.path, 60)} — {undoWarningText(warning.reason, t, bin)}
              </span>
            ))}
            {rest > 0 && <span style={{ display: 'block' }}>{t(`and ${formatCount(rest)} more`, `另有 ${formatCount(rest)} 项`)}</span>}
          </span>
        </>
      }
    />
  );
}
