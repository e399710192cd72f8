// One card per category group of a scan, with its size, count and selection.
import { useMemo } from 'react';
import type { CleanupItemView } from '../../bridge';
import type { CategoryId } from '../../catalogue/ids';
import { CategoryCard } from '../../components';
import type { Selection } from '../../workspaces';
import { clickEffect, groupState, type CategoryGroup } from './groups';

export interface CategoryGridProps {
  /** The result's items: with them, a card whose click moves more than its own share says how much. */
  items?: readonly CleanupItemView[];
  groups: readonly CategoryGroup[];
  selected: Selection;
  onToggle: (category: CategoryId) => void;
  onInspect: (category: CategoryId) => void;
  focused?: CategoryId | null;
}

export function CategoryGrid({ items, groups, selected, onToggle, onInspect, focused = null }: CategoryGridProps) {
  // Worked out again only when the groups or the selection change, not on every render of the page.
  const states = useMemo(() => groups.map((group) => groupState(group, selected)), [groups, selected]);
  // Only cards whose items nest with another category's can move more than their own share.
  const effects = useMemo(
    () => groups.map((group) => (items && group.crossed && group.unlocked.length > 0 ? clickEffect(items, group, selected) : undefined)),
    [items, groups, selected],
  );
  return (
    <div className="category-grid">
      {groups.map((group, n) => {
        const state = states[n];
        return (
          <CategoryCard
            key={group.category}
            category={group.category}
            total={group.total}
            count={group.count}
            inside={group.inside}
            insideAll={group.insideCount === group.count}
            effect={effects[n]}
            selected={state === 'all'}
            mixed={state === 'some'}
            disabled={group.unlocked.length === 0}
            focused={focused === group.category}
            onToggle={() => onToggle(group.category)}
            onInspect={() => onInspect(group.category)}
          />
        );
      })}
    </div>
  );
}
