// The confirmation dialog's sentences about what a removal will do, in the
// units the summary reports afterwards.
import type { CleanupItemView } from '../../bridge';
import { formatCount, plural } from '../../format/format';
import type { RemovalSplit } from '../../workspaces';

type Translate = (en: string, zh: string) => string;

/** An item already in a Trash: the `trash` category, or a path in a `.Trash` or `.Trashes` folder. */
export function inTrash(item: CleanupItemView): boolean {
  return item.category === 'trash' || /(^|\/)\.Trash(es)?(\/|$)/.test(item.path);
}

/** The chosen items (removed on their own or with their holder) that lie in a Trash already. */
export function chosenInTrash(items: readonly CleanupItemView[], removal: RemovalSplit): number {
  let count = 0;
  for (const index of [...removal.own, ...removal.withHolder.keys()]) if (inTrash(items[index] as CleanupItemView)) count += 1;
  return count;
}

/** The Trash-mode note: what goes to the Trash, and what is already there and goes for good. */
export function trashNote(items: readonly CleanupItemView[], removal: RemovalSplit, t: Translate, bin: string): string {
  const chosen = removal.own.length + removal.withHolder.size;
  const already = chosenInTrash(items, removal);
  if (already === 0) return t(`Items will move to the ${bin}. You can restore them from History.`, `文件将移入${bin}，之后可从历史记录中还原。`);
  const permanent = t(
    `${formatCount(already)} ${plural(already, 'item', 'items')} already in the ${bin} will be removed permanently.`,
    `${formatCount(already)} 项已在${bin}中，将被永久删除。`,
  );
  if (already === chosen) return permanent;
  return (
    t(`The other items will move to the ${bin} and can be restored from History. `, `其余项目将移入${bin}，之后可从历史记录中还原。`) +
    permanent
  );
}

/** How many chosen items go with a chosen folder that holds them; '' when none. */
export function withHolderNote(removal: RemovalSplit, t: Translate): string {
  const n = removal.withHolder.size;
  if (n === 0) return '';
  return t(
    ` ${formatCount(n)} of the chosen items ${plural(n, 'lies', 'lie')} inside another chosen folder and ${plural(n, 'goes', 'go')} with it.`,
    `所选项目中有 ${formatCount(n)} 项位于另一个已选文件夹内，将随之移除。`,
  );
}
