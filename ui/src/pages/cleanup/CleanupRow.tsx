// One found item: checkbox, category, label, path, lock or note, size, reveal.
import { ArrowUpRight, Lock } from 'lucide-react';
import { memo, type MouseEvent } from 'react';
import type { CleanupItemView } from '../../bridge';
import { nestingOf, type Selection } from '../../workspaces';
import { CATEGORY_META, categoryName } from '../../catalogue/categories';
import { messageText, notesDetail, notesText } from '../../catalogue/messages';
import { lockedItemText } from '../../catalogue/texts';
import { Checkbox, CutText } from '../../components';
import { ellipsizeMiddle, formatBytes } from '../../format/format';
import { useI18n } from '../../i18n/useI18n';
import { revealQuietly } from '../reveal';

export interface CleanupRowProps {
  item: CleanupItemView;
  /** The item's index in its result, handed back to `onToggle`. */
  index: number;
  checked: boolean;
  onToggle: (index: number) => void;
  /** How the row stands to the other rows of its scan (see nestingNote). */
  nesting?: RowNesting | null;
}

/** A row's place among the rows it holds or lies in, as its note tells it. */
export type RowNesting =
  | { kind: 'inside'; holder: string }
  | { kind: 'holds-kept'; inner: string }
  | { kind: 'holds-locked'; inner: string };

/** Drawn again only when its own item or check changes, so long lists stay quick to toggle. */
export const CleanupRow = memo(function CleanupRow({ item, index, checked, onToggle, nesting = null }: CleanupRowProps) {
  const { lang, t } = useI18n();
  const blocked = nesting?.kind === 'holds-locked';
  const locked = item.lock !== null || blocked;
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
          <CutText as="strong" text={item.label} />
          <span className="row-category">{categoryName(item.category, lang)}</span>
        </div>
        <CutText as="div" className="cleanup-row-path" text={item.displayPath}>
          {ellipsizeMiddle(item.displayPath, 90)}
        </CutText>
        {item.lock !== null ? (
          <div className="cleanup-row-note is-locked" title={notesText(item.notes, t) || undefined}>
            <Lock size={12} aria-hidden="true" />
            {lockText(item, t)}
          </div>
        ) : (
          item.notes.length > 0 && (
            <div className="cleanup-row-note" title={notesDetail(item.notes, t) ?? undefined} data-detail="">
              {notesText(item.notes, t)}
            </div>
          )
        )}
        {nesting && (
          <div className={`cleanup-row-note${nesting.kind === 'inside' ? '' : ' is-locked'}`} data-nesting={nesting.kind}>
            {nesting.kind !== 'inside' && <Lock size={12} aria-hidden="true" />}
            {nestingText(nesting, t)}
          </div>
        )}
      </div>
      <span className="cleanup-row-size">{formatBytes(item.onDisk)}</span>
      <button type="button" className="row-reveal" title={revealLabel} aria-label={revealLabel} onClick={reveal}>
        <ArrowUpRight size={15} aria-hidden="true" />
      </button>
    </div>
  );
});

type Translate = (en: string, zh: string) => string;

/** Codes of notes that say why a row is locked better than its lock reason: a volume mounted at or in it. */
const MOUNT_LOCKS = new Set(['holds-mounted-volume', 'mounted-volume']);

/** The text of a locked row: the mount that locks it when there is one, else its lock reason. */
function lockText(item: CleanupItemView, t: Translate): string {
  const mount = item.notes.find((note) => MOUNT_LOCKS.has(note.code));
  return mount ? messageText(mount, t) : lockedItemText(item.lock, item.notes, t);
}

/** What a row's place among the other rows means for its removal. */
export function nestingText(nesting: RowNesting, t: Translate): string {
  switch (nesting.kind) {
    case 'inside':
      return t(`Inside ${nesting.holder} · counted there when both are chosen`, `位于 ${nesting.holder} 内 · 两者都选中时计入该项`);
    case 'holds-kept':
      return t(
        `Not chosen: ${nesting.inner} inside it is kept, and a folder is removed whole or not at all`,
        `未选择：其中的 ${nesting.inner} 被保留，文件夹只能整体移除`,
      );
    case 'holds-locked':
      return t(
        `Holds a protected item (${nesting.inner}); choose what is inside it instead`,
        `包含受保护的项目（${nesting.inner}），请改为选择其中的项目`,
      );
  }
}

/**
 * The note of each row: a row inside another row of the scan says so; a row
 * holding a locked row cannot be chosen; a row the scan proposed that is not
 * chosen because something inside it is not says which.
 */
export function rowNesting(items: readonly CleanupItemView[], index: number, selection: Selection): RowNesting | null {
  const { holders, inner, holdsLocked } = nestingOf(items);
  const item = items[index] as CleanupItemView;
  const within = inner[index] ?? [];
  if (holdsLocked.has(index)) {
    const locked = within.find((other) => items[other]?.lock !== null);
    return { kind: 'holds-locked', inner: items[locked ?? (within[0] as number)]?.displayPath ?? '' };
  }
  if (!selection.has(index) && item.lock === null && item.selected) {
    const kept = within.find((other) => !selection.has(other));
    if (kept !== undefined && selection.size > 0) {
      return { kind: 'holds-kept', inner: (items[kept] as CleanupItemView).displayPath };
    }
  }
  const above = holders[index] ?? [];
  if (above.length > 0) return { kind: 'inside', holder: (items[above[above.length - 1] as number] as CleanupItemView).displayPath };
  return null;
}
