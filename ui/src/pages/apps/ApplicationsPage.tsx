// Uninstall apps: the inventory, a removal plan for the chosen application
// and its uninstall.
import { AppWindow, FolderOpen, PackageX, Search, ShieldCheck, Trash2 } from 'lucide-react';
import { useEffect, useMemo, useState } from 'react';
import type { CleanupItemView, PlanView, SettingsView } from '../../bridge';
import { categoryName } from '../../catalogue/categories';
import { messageText, notesDetail, notesText } from '../../catalogue/messages';
import { lockedItemText } from '../../catalogue/texts';
import { nestingText, rowNesting, type RowNesting } from '../cleanup/CleanupRow';
import { withHolderNote } from '../cleanup/dialogNotes';
import { Button, Checkbox, ConfirmDialog, CutText, EmptyState, InlineError, PageHeader, ProgressCard, ResultSummary } from '../../components';
import { ellipsizeMiddle, formatBytes, formatCount, plural } from '../../format/format';
import { useI18n } from '../../i18n/useI18n';
import { appKey, type AppsWorkspace, type Selection } from '../../workspaces';
import { AppRow, glyphOf } from './AppRow';
import { filterApps } from './filter';
import { freedBytes } from '../cleanup/freed';
import { ModePicker } from '../cleanup/ModePicker';
import { useConfirmMode } from '../cleanup/useConfirmMode';
import { SettingsWarning } from '../settings/SettingsWarning';
import './apps.css';
import { useJobDialog } from '../../hooks/useJobDialog';
import { useStillInTrash } from '../../hooks/useStillInTrash';

export interface ApplicationsPageProps {
  workspace: AppsWorkspace;
  onHistory: () => void;
  /** The held settings' load warnings: while any is shown, every item is locked. */
  settingsErrors?: readonly string[];
  /** Beside each warning, its code (SettingsView.errorCodes). */
  settingsErrorCodes?: SettingsView['errorCodes'];
}

export function ApplicationsPage({ workspace, onHistory, settingsErrors = [], settingsErrorCodes }: ApplicationsPageProps) {
  const { t, bin } = useI18n();
  const { refresh } = workspace;
  // Shown again (History may have put items back meanwhile): the list as it is kept now.
  useEffect(() => {
    void refresh();
  }, [refresh]);
  const { apps, scanned, scanning, planning, deleting, summary, error, plan, selectedApp } = workspace;
  const stillInTrash = useStillInTrash(summary);
  const [search, setSearch] = useState('');
  const dialog = useJobDialog(deleting);
  // An uninstall that runs shows in its dialog with its own mode, also after a page switch.
  const confirmOpen = dialog.open || deleting;
  // Uninstalls start at the Trash, whatever the settings say, and again after each run.
  const { mode, choose: setMode } = useConfirmMode('trash', deleting, workspace.deletingMode);
  const shown = useMemo(() => filterApps(apps, search), [apps, search]);
  const chosenKey = selectedApp ? appKey(selectedApp) : null;
  const scan = () => void workspace.scan();
  const chosenCount = workspace.planSelected.size;
  const size = formatBytes(workspace.planSelectedTotal);

  // Its toast comes from the workspace's outcome, in the language shown when it ends.
  const confirm = async () => {
    await dialog.run(() => workspace.uninstall(mode));
  };

  return (
    <div className="page apps-page">
      <PageHeader
        eyebrow={t('Applications', '应用程序')}
        title={t('Uninstall completely.', '卸载，干净彻底。')}
        description={t(
          'Remove an app together with the caches, preferences and support files it leaves behind.',
          '卸载应用，并一并处理它留下的缓存、偏好设置与支持文件。',
        )}
        actions={
          <Button
            variant={scanned ? 'secondary' : 'primary'}
            icon={<Search size={16} aria-hidden="true" />}
            disabled={scanning || deleting}
            onClick={scan}
          >
            {scanned ? t('Scan again', '重新扫描') : t('Find applications', '查找应用')}
          </Button>
        }
      />
      <SettingsWarning errors={settingsErrors} codes={settingsErrorCodes} />
      {error && <InlineError message={workspace.errorMessage ? messageText(workspace.errorMessage, t) : error} onDismiss={workspace.clearError} />}
      {scanning && (
        <ProgressCard
          progress={workspace.progress}
          title={t('Reading installed applications…', '正在读取已安装应用…')}
          onCancel={workspace.cancel}
        />
      )}
      {summary && !scanning && (
        <ResultSummary
          inTrash={stillInTrash}
          removed={summary.removed}
          freed={freedBytes(summary)}
          failed={summary.failed}
          mode={summary.mode}
          outcome={summary}
          kind="uninstall"
          onAgain={scan}
          onHistory={onHistory}
        />
      )}
      {scanned && !scanning && !summary && (
        <div className="apps-layout">
          <section className="apps-list-panel">
            <div className="apps-list-head">
              <div>
                <h2>{t('Installed applications', '已安装应用')}</h2>
                <p>
                  {t(
                    `${formatCount(apps.length)} ${plural(apps.length, 'app', 'apps')} · ${formatBytes(workspace.total)}`,
                    `${formatCount(apps.length)} 个应用 · ${formatBytes(workspace.total)}`,
                  )}
                </p>
              </div>
              <label className="search-field">
                <Search size={15} aria-hidden="true" />
                <input
                  type="search"
                  value={search}
                  placeholder={t('Search apps', '搜索应用')}
                  aria-label={t('Search apps', '搜索应用')}
                  onChange={(event) => setSearch(event.target.value)}
                />
              </label>
            </div>
            <div className="app-list">
              {shown.map((app) => (
                // The path, not the key: two installs may share a bundle identifier.
                <AppRow
                  key={app.path}
                  app={app}
                  selected={chosenKey !== null && appKey(app) === chosenKey}
                  onSelect={() => void workspace.buildPlan(app)}
                />
              ))}
              {shown.length === 0 && (
                <div className="empty-inline">
                  <Search size={20} aria-hidden="true" />
                  <span>{t('No application matches that search.', '没有匹配的应用。')}</span>
                </div>
              )}
            </div>
          </section>
          <aside className="app-plan-panel">
            {planning ? (
              <div className="plan-progress">
                <ProgressCard
                  compact
                  progress={workspace.progress}
                  title={t('Tracing app leftovers…', '正在查找应用残留…')}
                  onCancel={workspace.cancel}
                />
              </div>
            ) : plan ? (
              <PlanPanel
                plan={plan}
                selected={workspace.planSelected}
                selectedTotal={workspace.planSelectedTotal}
                onClose={() => workspace.chooseApp(null)}
                onToggle={workspace.togglePlanItem}
                onToggleAll={workspace.togglePlanAll}
                onRefresh={() => void workspace.buildPlan(plan.app)}
                onUninstall={dialog.show}
              />
            ) : (
              <div className="plan-placeholder">
                <span className="plan-placeholder-icon">
                  <ShieldCheck size={26} aria-hidden="true" />
                </span>
                <h2>{t('Choose an application', '选择一个应用')}</h2>
                <p>
                  {t(
                    'Palvo will map its caches, settings and support files before offering to remove anything.',
                    'Palvo 会先整理应用的缓存、设置与支持文件，再让您决定是否移除。',
                  )}
                </p>
              </div>
            )}
          </aside>
        </div>
      )}
      {!scanned && !scanning && (
        <EmptyState
          icon={<AppWindow size={29} aria-hidden="true" />}
          title={t('See what is installed', '查看已安装的应用')}
          description={t(
            'Scan your applications to remove an app completely, including files that would otherwise stay behind.',
            '扫描应用后可连同原本会遗留的文件一起移除。',
          )}
          action={
            <Button variant="primary" icon={<Search size={16} aria-hidden="true" />} onClick={scan}>
              {t('Scan applications', '扫描应用程序')}
            </Button>
          }
        />
      )}
      <ConfirmDialog
        open={confirmOpen}
        busy={deleting}
        icon={<Trash2 size={23} aria-hidden="true" />}
        title={t(`Uninstall ${plan?.app.name ?? ''}?`, `卸载 ${plan?.app.name ?? ''}？`)}
        message={t(`${chosenCount} ${plural(chosenCount, 'item', 'items')} · ${size}`, `${chosenCount} 项 · ${size}`)}
        note={
          (mode === 'trash'
            ? t(`The app and selected leftovers will move to the ${bin}.`, `应用与所选残留将移入${bin}。`)
            : t('This cannot be undone. Make sure the application is closed.', '此操作无法撤销，请确认应用已关闭。')) +
          withHolderNote(workspace.planRemoval, t)
        }
        confirmLabel={mode === 'trash' ? t(`Move app to ${bin}`, `将应用移入${bin}`) : t('Remove app permanently', '永久删除应用')}
        cancelLabel={t('Keep app', '保留应用')}
        onConfirm={() => void confirm()}
        onClose={dialog.close}
      >
        <ModePicker mode={mode} onChange={setMode} disabled={deleting} />
      </ConfirmDialog>
      {deleting && (
        <div className="operation-shade">
          <ProgressCard compact progress={workspace.progress} title={t('Removing the application…', '正在移除应用…')} />
        </div>
      )}
    </div>
  );
}

interface PlanPanelProps {
  plan: PlanView;
  selected: Selection;
  selectedTotal: number;
  onClose: () => void;
  onToggle: (index: number) => void;
  onToggleAll: () => void;
  onRefresh: () => void;
  onUninstall: () => void;
}

function PlanPanel({ plan, selected, selectedTotal, onClose, onToggle, onToggleAll, onRefresh, onUninstall }: PlanPanelProps) {
  const { t } = useI18n();
  const unlocked = plan.items.filter((item) => item.lock === null).length;
  const closeLabel = t('Close plan', '关闭方案');
  return (
    <>
      <div className="plan-head">
        <span className="app-glyph is-large" aria-hidden="true">
          {glyphOf(plan.app.name)}
        </span>
        <div>
          <div className="plan-kicker">{t('Removal plan', '卸载方案')}</div>
          <CutText as="h2" text={plan.app.name} />
          <p>
            {plan.app.version ? `v${plan.app.version} · ` : ''}
            {formatBytes(plan.total)}
          </p>
        </div>
        <button type="button" className="plan-close" aria-label={closeLabel} title={closeLabel} onClick={onClose}>
          <PackageX size={17} aria-hidden="true" />
        </button>
      </div>
      {plan.warningCodes.length > 0 && (
        <div className="plan-warnings">
          {plan.warningCodes.map((warning, index) => (
            <p key={index}>{messageText(warning, t)}</p>
          ))}
        </div>
      )}
      <div className="plan-summary">
        <div>
          <span>{t('Selected', '已选择')}</span>
          <strong>{formatBytes(selectedTotal)}</strong>
        </div>
        <div>
          <span>{t('Items', '项目')}</span>
          <strong>{formatCount(selected.size)}</strong>
        </div>
        <Button variant="ghost" size="sm" onClick={onToggleAll}>
          {selected.size === unlocked ? t('Clear', '清除') : t('Select all', '全选')}
        </Button>
      </div>
      <div className="plan-items">
        {plan.items.map((item, index) => (
          <PlanItem
            key={`${item.path}-${index}`}
            item={item}
            checked={selected.has(index)}
            nesting={rowNesting(plan.items, index, selected)}
            onToggle={() => onToggle(index)}
          />
        ))}
      </div>
      <div className="plan-actions">
        <Button variant="ghost" icon={<FolderOpen size={15} aria-hidden="true" />} onClick={onRefresh}>
          {t('Refresh', '刷新')}
        </Button>
        <Button variant="danger" icon={<Trash2 size={16} aria-hidden="true" />} disabled={selected.size === 0} onClick={onUninstall}>
          {t('Uninstall', '卸载')}
        </Button>
      </div>
    </>
  );
}

interface PlanItemProps {
  item: CleanupItemView;
  checked: boolean;
  nesting: RowNesting | null;
  onToggle: () => void;
}

/** The rule id the core gives a plan's application bundle. */
const BUNDLE_RULE_ID = 'uninstall-bundle';

function PlanItem({ item, checked, nesting, onToggle }: PlanItemProps) {
  const { lang, t } = useI18n();
  const locked = item.lock !== null || nesting?.kind === 'holds-locked';
  const line = [
    // The bundle is recorded under the leftovers category; it is the application itself.
    item.ruleId === BUNDLE_RULE_ID ? t('Application', '应用程序') : categoryName(item.category, lang),
    // One reason: a locked item's notes say why it is locked.
    item.lock !== null ? lockedItemText(item.lock, item.notes, t) : notesText(item.notes, t),
    nesting ? nestingText(nesting, t) : null,
  ]
    .filter((part) => part)
    .join(' · ');
  return (
    <div className={locked ? 'plan-item is-locked' : 'plan-item'} onClick={locked ? undefined : onToggle}>
      <Checkbox checked={checked} disabled={locked} onChange={onToggle} label={item.label} />
      <div className="plan-item-copy">
        <CutText as="strong" text={item.label} />
        <CutText text={item.displayPath}>{ellipsizeMiddle(item.displayPath, 44)}</CutText>
        <small title={notesDetail(item.notes, t) ?? undefined} data-detail="">{line}</small>
      </div>
      <b>{formatBytes(item.onDisk)}</b>
    </div>
  );
}
