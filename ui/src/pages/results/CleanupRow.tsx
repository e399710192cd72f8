// One found item: checkbox, category, label, path, lock or note, size, reveal.
import { ArrowUpRight, Lock } from 'lucide-react';
import { memo, type MouseEvent } from 'react';
import type { CleanupItemView } from '../../bridge';
import { CATEGORY_META, categoryName } from '../../catalogue/categories';
import { lockedItemText } from '../../catalogue/texts';
import { Checkbox } from '../../components';
import { ellipsizeMiddle, formatBytes } from '../../format/format';
import { useI18n } from '../../i18n/useI18n';
import { revealQuietly } from '../reveal';

export interface CleanupRowProps {
  item: CleanupItemView;
  /** The item's index in its result, handed back to `onToggle`. */
  index: number;
  checked: boolean;
  onToggle: (index: number) => void;
}

/** Drawn again only when its own item or check changes, so long lists stay quick to toggle. */
export const CleanupRow = memo(function CleanupRow({ item, index, checked, onToggle }: CleanupRowProps) {
  const { lang, t } = useI18n();
  const locked = item.lock !== null;
  const meta = CATEGORY_META[item.category];
  const Icon = meta.icon;
  const classes = ['cleanup-row', locked && 'is-locked', checked && 'is-selected'].filter(Boolean).join(' ');
  const reveal = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    revealQuietly(item.path);
  };
  const revealLabel = t('Show in Finder', '在访达中显示');
  return (
    <div className={classes} onClick={locked ? undefined : () => onToggle(index)}>
      <Checkbox checked={checked} disabled={locked} onChange={() => onToggle(index)} label={item.label} />
      <span className={`row-icon tone-${meta.tone}`}>
        <Icon size={17} aria-hidden="true" />
      </span>
      <div className="cleanup-row-copy">
        <div className="cleanup-row-title">
          <strong>{item.label}</strong>
          <span className="row-category">{categoryName(item.category, lang)}</span>
        </div>
        <div className="cleanup-row-path" title={item.displayPath}>
          {ellipsizeMiddle(item.displayPath, 90)}
        </div>
        {locked ? (
          <div className="cleanup-row-note is-locked" title={item.note ?? undefined}>
            <Lock size={12} aria-hidden="true" />
            {lockedItemText(item.lock, item.note, t)}
          </div>
        ) : (
          item.note && <div className="cleanup-row-note">{item.note}</div>
        )}
      </div>
      <span className="cleanup-row-size">{formatBytes(item.onDisk)}</span>
      <button type="button" className="row-reveal" title={revealLabel} aria-label={revealLabel} onClick={reveal}>
        <ArrowUpRight size={15} aria-hidden="true" />
      </button>
    </div>
  );
});
