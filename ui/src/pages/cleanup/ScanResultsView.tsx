// The review of a cleanup or deep-clean scan: progress, the found categories,
// every item, the selection bar, the confirmation and the summary after it.
import { FolderOpen, ShieldCheck, Trash2, Undo2 } from 'lucide-react';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useLayoutEffect, useMemo, useRef, useState } from 'react';
import { commandApi, type DeleteMode } from '../../bridge';
import { categoryName } from '../../catalogue/categories';
import { messageText } from '../../catalogue';
import type { CategoryId } from '../../catalogue/ids';
import { Button, ConfirmDialog, InlineError, ProgressCard, ResultSummary, SectionTitle } from '../../components';
import { formatBytes, formatCount, plural } from '../../format/format';
import { useI18n } from '../../i18n/useI18n';
import { nestingOf, type ScanWorkspace, type Selection } from '../../workspaces';
import type { CleanupItemView } from '../../bridge';
import { CategoryGrid } from './CategoryGrid';
import { CleanupRow, rowNesting } from './CleanupRow';
import { trashNote, withHolderNote } from './dialogNotes';
import { ModePicker } from './ModePicker';
import { useConfirmMode } from './useConfirmMode';
import { freedBytes } from './freed';
import { availableCount, groupByCategory } from './groups';
import { useJobDialog } from '../../hooks/useJobDialog';
import './results.css';
import { useStillInTrash } from '../../hooks/useStillInTrash';

/** A row's height without a note as WebKit lays it out (rows are measured when drawn), and the space between rows, in pixels. */
const ROW_HEIGHT = 61;
const ROW_GAP = 2;

export interface ScanResultsViewProps {
  workspace: ScanWorkspace;
  defaultMode: DeleteMode;
  onHistory: () => void;
  /** "Scan again" after a deletion; a plain new scan when not given. */
  onAgain?: () => void;
}

export function ScanResultsView({ workspace, defaultMode, onHistory, onAgain }: ScanResultsViewProps) {
  const { lang, t, bin } = useI18n();
  const { result, selected, scanning, deleting, summary, error, selectedTotal, selectedCount } = workspace;
  const [focused, setFocused] = useState<CategoryId | null>(null);
  const dialog = useJobDialog(deleting);
  // A deletion that runs shows in its dialog with its own mode, also when the
  // user comes back to the page while it runs.
  const confirmOpen = dialog.open || deleting;
  const { mode, choose: setMode } = useConfirmMode(defaultMode, deleting, workspace.deletingMode);

  const groups = useMemo(() => groupByCategory(result?.items ?? []), [result]);
  const rows = useMemo(() => {
    if (!result) return [];
    if (focused === null) return result.items.map((_, index) => index);
    return groups.find((group) => group.category === focused)?.indices ?? [];
  }, [result, groups, focused]);
  // A holder left out because something inside it is not chosen: said where the user acted.
  const keptHolders = useMemo(() => (result ? keptHoldersOf(result.items, selected) : 0), [result, selected]);
  const again = onAgain ?? (() => void workspace.runScan());
  const stillInTrash = useStillInTrash(summary);

  if (scanning) {
    return (
      <ProgressCard
        progress={workspace.progress}
        title={t('Scanning your computer safely…', '正在安全扫描您的电脑…')}
        onCancel={workspace.cancel}
      />
    );
  }
  if (summary) {
    return (
      <ResultSummary
        inTrash={stillInTrash}
        removed={summary.removed}
        freed={freedBytes(summary)}
        failed={summary.failed}
        mode={summary.mode}
        outcome={summary}
        onAgain={again}
        onHistory={onHistory}
      />
    );
  }
  if (!result) return null;

  const available = availableCount(groups);
  const nothing = selectedCount === 0 || deleting;
  const count = formatCount(selectedCount);
  const size = formatBytes(selectedTotal);
  const unreadable =
    result.unreadable > 0
      ? t(` · ${formatCount(result.unreadable)} could not be read`, ` · ${formatCount(result.unreadable)} 项无法读取`)
      : '';

  const removalNotice =
    keptHolders > 0 && selected.size > 0 ? (
      <p className="cleanup-row-note is-locked cleanup-list-note" role="status">
        {t(
          `${formatCount(keptHolders)} ${plural(keptHolders, 'folder is', 'folders are')} left out because something inside is not chosen: a folder is removed whole or not at all.`,
          `${formatCount(keptHolders)} 个文件夹因其中有未选择的项目而未被选中：文件夹只能整体移除。`,
        )}
      </p>
    ) : null;

  // Its toast comes from the workspace's outcome, in the language shown when it ends.
  const confirm = async () => {
    await dialog.run(() => workspace.clean(mode));
  };

  return (
    <>
      <section className="scan-result-hero">
        <div>
          <div className="result-kicker">
            <ShieldCheck size={14} aria-hidden="true" />
            {t('Scan complete', '扫描完成')}
          </div>
          <h2>
            {size}
            <small>{t(' ready to clean', ' 可安全清理')}</small>
          </h2>
          <p>
            {t(
              `${count} of ${formatCount(available)} available items selected`,
              `已选择 ${count} / ${formatCount(available)} 个可清理项目`,
            )}
            {unreadable}
          </p>
        </div>
        <div className="scan-result-actions">
          <Button variant="ghost" disabled={nothing} onClick={workspace.clearSelection}>
            {t('Deselect all', '取消全选')}
          </Button>
          <Button variant="primary" icon={<Trash2 size={16} aria-hidden="true" />} disabled={nothing} onClick={dialog.show}>
            {t('Review & clean', '检查并清理')}
          </Button>
        </div>
      </section>
      {error && <InlineError message={workspace.errorMessage ? messageText(workspace.errorMessage, t) : error} onDismiss={workspace.clearError} />}
      <CategoryGrid
        items={result.items}
        groups={groups}
        selected={selected}
        focused={focused}
        onToggle={workspace.toggleCategory}
        onInspect={(category) => setFocused((old) => (old === category ? null : category))}
      />
      <section className="cleanup-list-panel">
        <SectionTitle
          title={focused === null ? t('Everything found in this scan', '本次扫描的全部项目') : categoryName(focused, lang)}
          subtitle={t('Only checked items are touched. Protected items stay locked.', '只会处理已勾选的项目，受保护项目始终保持锁定。')}
          action={
            focused !== null ? (
              <Button variant="ghost" size="sm" onClick={() => setFocused(null)}>
                {t('Show all', '显示全部')}
              </Button>
            ) : (
              <Button variant="ghost" size="sm" onClick={workspace.selectAll}>
                {selectedCount === available ? t('Deselect all', '取消全选') : t('Select all', '全部选择')}
              </Button>
            )
          }
        />
        {removalNotice}
        <ResultRows key={`${result.scanId}:${focused ?? ''}`} items={result.items} rows={rows} selected={selected} onToggle={workspace.toggleItem} />
      </section>
      <div className="floating-action">
        <div>
          <span>{t('Selected for cleanup', '已选择清理')}</span>
          <strong>{size}</strong>
        </div>
        <div className="floating-actions">
          <Button
            variant="ghost"
            size="sm"
            icon={<FolderOpen size={15} aria-hidden="true" />}
            onClick={() => void commandApi.openTrash().catch(() => undefined)}
          >
            {bin}
          </Button>
          <Button variant="primary" size="sm" icon={<Trash2 size={15} aria-hidden="true" />} disabled={nothing} onClick={dialog.show}>
            {t('Clean now', '立即清理')}
          </Button>
        </div>
      </div>
      <ConfirmDialog
        open={confirmOpen}
        busy={deleting}
        // The undo arrow promises a way back, which only the Trash keeps.
        icon={mode === 'trash' ? <Undo2 size={23} aria-hidden="true" /> : <Trash2 size={23} aria-hidden="true" />}
        title={t('Ready to make room?', '准备释放空间？')}
        message={t(`${count} ${plural(selectedCount, 'item', 'items')} · ${size}`, `${count} 项 · ${size}`)}
        note={
          // Read only while the dialog is open: the Trash note goes through every chosen item.
          confirmOpen
            ? (mode === 'trash'
                ? trashNote(result.items, workspace.removal, t, bin)
                : t(
                    'Permanent removal cannot be undone. Palvo re-checks every path before deleting it.',
                    '永久删除无法撤销。Palvo 会在删除前重新检查每一个路径。',
                  )) + withHolderNote(workspace.removal, t)
            : null
        }
        confirmLabel={mode === 'trash' ? t(`Move to ${bin}`, `移入${bin}`) : t('Remove permanently', '永久删除')}
        cancelLabel={t('Keep files', '保留文件')}
        onConfirm={() => void confirm()}
        onClose={dialog.close}
      >
        <ModePicker mode={mode} onChange={setMode} disabled={deleting} />
      </ConfirmDialog>
    </>
  );
}

/** How many proposed items are left out because something inside them is not chosen. */
function keptHoldersOf(items: readonly CleanupItemView[], selected: Selection): number {
  const { inner, nested } = nestingOf(items);
  if (!nested) return 0;
  let count = 0;
  items.forEach((item, index) => {
    const inside = inner[index] ?? [];
    if (inside.length > 0 && item.selected && item.lock === null && !selected.has(index) && inside.some((other) => !selected.has(other))) count += 1;
  });
  return count;
}

interface ResultRowsProps {
  items: readonly CleanupItemView[];
  rows: readonly number[];
  selected: Selection;
  onToggle: (index: number) => void;
}

/**
 * The item rows. A scan may find tens of thousands, so only the rows in and
 * near the visible part of the page's scrolling area are in the document;
 * the list keeps the height of all of them, measured as they are drawn.
 */
function ResultRows({ items, rows, selected, onToggle }: ResultRowsProps) {
  const listRef = useRef<HTMLDivElement>(null);
  // The page's scrolling area and where the list starts inside it; what is
  // above the list (hero, error, cards) can change height. Until the list is
  // placed no row is drawn, so the first rows drawn are those in view.
  const [frame, setFrame] = useState<{ area: HTMLElement | null; offset: number } | null>(null);
  useLayoutEffect(() => {
    const list = listRef.current;
    const area = list?.closest<HTMLElement>('.page-scroll') ?? null;
    if (!list || !area) {
      setFrame({ area, offset: 0 });
      return;
    }
    const place = () => {
      const offset = list.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;
      setFrame((old) => (old?.area === area && old.offset === offset ? old : { area, offset }));
    };
    place();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(place);
    observer.observe(area.firstElementChild ?? area);
    return () => observer.disconnect();
  }, []);
  const area = frame?.area ?? null;
  const offset = frame?.offset ?? 0;
  // The virtualizer is read afresh on every render of this list; nothing memoises what it answers.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: rows.length,
    enabled: frame !== null,
    getScrollElement: () => area,
    estimateSize: () => ROW_HEIGHT,
    // A row not laid out (no layout engine, a hidden page) keeps the usual height.
    measureElement: (element) => element.getBoundingClientRect().height || ROW_HEIGHT,
    // The list is drawn afresh for each result, where an item's index names it.
    getItemKey: (n) => rows[n] as number,
    gap: ROW_GAP,
    overscan: 10,
    scrollMargin: offset,
    // What is in view before the virtualizer watches the area itself.
    initialRect: area && area.clientHeight > 0 ? { width: area.clientWidth, height: area.clientHeight } : { width: 0, height: 900 },
    initialOffset: () => area?.scrollTop ?? 0,
  });
  // Before the list is placed it holds the height of its rows as estimated, as the virtualizer would give it.
  const height = frame !== null ? virtualizer.getTotalSize() : Math.max(rows.length * (ROW_HEIGHT + ROW_GAP) - ROW_GAP, 0);
  return (
    <div ref={listRef} className="cleanup-rows" style={{ height }}>
      {(frame !== null ? virtualizer.getVirtualItems() : []).map((row) => {
        const index = rows[row.index] as number;
        return (
          <div
            key={row.key}
            ref={virtualizer.measureElement}
            data-index={row.index}
            className="cleanup-row-slot"
            style={{ transform: `translateY(${row.start - offset}px)` }}
          >
            <CleanupRow
              item={items[index] as CleanupItemView}
              index={index}
              checked={selected.has(index)}
              onToggle={onToggle}
              nesting={rowNesting(items, index, selected)}
            />
          </div>
        );
      })}
    </div>
  );
}
