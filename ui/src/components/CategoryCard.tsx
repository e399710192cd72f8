// One cleanup category with its size, item count and selection.
import { ChevronDown } from 'lucide-react';
import type { MouseEvent } from 'react';
import { CATEGORY_META, categoryName } from '../catalogue/categories';
import type { CategoryId } from '../catalogue/ids';
import { formatBytes, formatCount, plural } from '../format/format';
import { useI18n } from '../i18n/useI18n';
import { Checkbox } from './controls';
import { CutText } from './CutText';

export interface CategoryCardProps {
  category: CategoryId;
  total: number;
  count: number;
  selected: boolean;
  /** Some but not all of its choosable items are selected. */
  mixed?: boolean;
  disabled: boolean;
  onToggle: () => void;
  onInspect: () => void;
  focused?: boolean;
  /** Other categories holding some of its items, which count there. */
  inside?: readonly CategoryId[];
  /** Every item of it lies inside another category's. */
  insideAll?: boolean;
  /** What a click changes in the selection's size, when that is not the card's own figure. */
  effect?: number;
}

export function CategoryCard({
  category,
  total,
  count,
  selected,
  mixed = false,
  disabled,
  onToggle,
  onInspect,
  focused = false,
  inside = [],
  insideAll = false,
  effect,
}: CategoryCardProps) {
  const { lang, t } = useI18n();
  const meta = CATEGORY_META[category];
  const Icon = meta.icon;
  const name = meta.name[lang];
  const classes = [
    'category-card',
    `tone-${meta.tone}`,
    selected && 'is-selected',
    disabled && 'is-disabled',
    focused && 'is-focused',
  ]
    .filter(Boolean)
    .join(' ');
  const inspect = (event: MouseEvent<HTMLButtonElement>) => {
    event.stopPropagation();
    onInspect();
  };
  const items = formatCount(count);
  const holders = inside.map((other) => categoryName(other, lang)).join(t(', ', '、'));
  const moved = effect !== undefined && effect !== total ? formatBytes(effect) : null;
  return (
    <article className={classes} onClick={disabled ? undefined : onToggle}>
      <div className="category-card-top">
        <span className="category-icon">
          <Icon size={21} aria-hidden="true" />
        </span>
        <Checkbox checked={selected} indeterminate={mixed && !selected} disabled={disabled} onChange={onToggle} label={name} />
      </div>
      <div className="category-copy">
        <strong>{name}</strong>
        <CutText text={meta.blurb[lang]} />
      </div>
      <div className="category-card-foot">
        <span className="category-size">{formatBytes(total)}</span>
        <button type="button" className="text-button" onClick={inspect}>
          {t(`${items} ${plural(count, 'item', 'items')}`, `${items} 项`)}
          <ChevronDown size={13} aria-hidden="true" />
        </button>
      </div>
      {(holders !== '' || moved !== null) && (
        <p className="category-note">
          {holders !== '' &&
            (insideAll
              ? t(`Inside ${holders}, and counted there.`, `位于${holders}中，并计入该类别。`)
              : t(`Partly inside ${holders}, and counted there.`, `部分位于${holders}中，并计入该类别。`))}
          {holders !== '' && moved !== null && t(' ', '')}
          {moved !== null &&
            (selected
              ? t(`Unchecking takes ${moved} off the selection.`, `取消勾选将从已选内容中减去 ${moved}。`)
              : t(`Checking adds ${moved} to the selection.`, `勾选将为已选内容增加 ${moved}。`))}
        </p>
      )}
    </article>
  );
}
