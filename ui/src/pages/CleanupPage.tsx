// Daily cleanup: scan, the found categories with their totals, deletion.
// A first cut: categories only; the item list and the confirmation follow.
import { ScanSearch, Sparkles } from 'lucide-react';
import type { DeleteMode } from '../bridge';
import { CATEGORY_ORDER } from '../catalogue/categories';
import type { CategoryId } from '../catalogue/ids';
import { Button, CategoryCard, EmptyState, InlineError, PageHeader, ProgressCard, ResultSummary } from '../components';
import { useI18n } from '../i18n/useI18n';
import type { ScanWorkspace } from '../workspaces';

export interface CleanupPageProps {
  workspace: ScanWorkspace;
  deleteMode: DeleteMode;
  onHistory: () => void;
}

interface CategoryTotal {
  total: number;
  count: number;
  unlocked: number[];
}

function totalsByCategory(workspace: ScanWorkspace): Map<CategoryId, CategoryTotal> {
  const totals = new Map<CategoryId, CategoryTotal>();
  workspace.result?.items.forEach((item, index) => {
    const entry = totals.get(item.category) ?? { total: 0, count: 0, unlocked: [] };
    entry.total += item.onDisk;
    entry.count += 1;
    if (item.lock === null) entry.unlocked.push(index);
    totals.set(item.category, entry);
  });
  return totals;
}

export function CleanupPage({ workspace, onHistory }: CleanupPageProps) {
  const { t } = useI18n();
  const { result, scanning, deleting, summary, error } = workspace;
  const totals = totalsByCategory(workspace);
  return (
    <div className="page cleanup-page">
      <PageHeader
        eyebrow={t('Cleanup', '清理')}
        title={t('Clutter, without the guesswork.', '清理垃圾，不靠猜。')}
        description={t(
          'Rebuildable caches, old logs and other safe-to-remove files — always reviewed before deletion.',
          '可重建缓存、旧日志与其他可安全删除的文件，删除前始终由您确认。',
        )}
        actions={
          result && (
            <Button icon={<ScanSearch size={16} aria-hidden="true" />} disabled={scanning || deleting} onClick={() => void workspace.runScan()}>
              {t('Scan again', '重新扫描')}
            </Button>
          )
        }
      />
      {error && <InlineError message={error} onDismiss={workspace.clearError} />}
      {scanning && <ProgressCard progress={workspace.progress} title={t('Scanning…', '正在扫描…')} onCancel={workspace.cancel} />}
      {!scanning && summary && !result && (
        <ResultSummary
          removed={summary.removed}
          freed={summary.freed}
          failed={summary.failed}
          mode={summary.mode}
          onAgain={() => void workspace.runScan()}
          onHistory={onHistory}
        />
      )}
      {!scanning && !result && !summary && (
        <EmptyState
          icon={<Sparkles size={24} aria-hidden="true" />}
          title={t('Ready when you are', '随时可以开始')}
          description={t(
            'Palvo checks known cache and log locations, measures what can be reclaimed, and locks anything it cannot remove safely.',
            'Palvo 会检查已知缓存与日志位置，统计可释放空间，并锁定任何无法安全删除的项目。',
          )}
          action={
            <Button variant="primary" onClick={() => void workspace.runScan()}>
              {t('Scan for junk', '扫描系统垃圾')}
            </Button>
          }
        />
      )}
      {!scanning && result && (
        <div className="category-grid">
          {CATEGORY_ORDER.filter((id) => totals.has(id)).map((id) => {
            const entry = totals.get(id) as CategoryTotal;
            const chosen = entry.unlocked.filter((index) => workspace.selected.has(index)).length;
            return (
              <CategoryCard
                key={id}
                category={id}
                total={entry.total}
                count={entry.count}
                selected={entry.unlocked.length > 0 && chosen === entry.unlocked.length}
                disabled={entry.unlocked.length === 0 || deleting}
                onToggle={() => workspace.toggleCategory(id)}
                onInspect={() => undefined}
              />
            );
          })}
        </div>
      )}
    </div>
  );
}
