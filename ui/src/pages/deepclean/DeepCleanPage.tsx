// Deep clean: build folders and dependency caches in the user's projects,
// reviewed through the same results view as the daily cleanup.
import { FolderSearch, GitBranch, ScanSearch, ShieldAlert, TriangleAlert } from 'lucide-react';
import { useEffect, useState } from 'react';
import type { BootstrapView, DeleteMode, SettingsView } from '../../bridge';
import { messageText } from '../../catalogue';
import { Button, InlineError, PageHeader, ToggleSwitch } from '../../components';
import { useI18n } from '../../i18n/useI18n';
import type { ScanWorkspace } from '../../workspaces';
import { scanOptions } from './options';
import { ScanResultsView } from '../cleanup/ScanResultsView';
import { SettingsWarning } from '../settings/SettingsWarning';
import './deepclean.css';

export interface DeepCleanPageProps {
  workspace: ScanWorkspace;
  bootstrap: BootstrapView;
  deleteMode: DeleteMode;
  onHistory: () => void;
  /** The held settings' load warnings: while any is shown, every item is locked. */
  settingsErrors?: readonly string[];
  /** Beside each warning, its code (SettingsView.errorCodes). */
  settingsErrorCodes?: SettingsView['errorCodes'];
}

export function DeepCleanPage({ workspace, bootstrap, deleteMode, onHistory, settingsErrors = [], settingsErrorCodes }: DeepCleanPageProps) {
  const { t } = useI18n();
  const { refresh } = workspace;
  // Shown again (History may have put items back meanwhile): the list as it is kept now.
  useEffect(() => {
    void refresh();
  }, [refresh]);
  const [rootsText, setRootsText] = useState(() => bootstrap.settings.purgeRoots.join('\n'));
  const [ageField, setAgeField] = useState(() => String(bootstrap.settings.purgeMinAgeDays));
  const [force, setForce] = useState(false);
  const { result, scanning, summary, error, warnings } = workspace;
  // Every scan from this page, "Scan again" included, uses the options shown.
  const scan = () => void workspace.runScan(scanOptions(rootsText, ageField, force));
  const forceLabel = t('Force mode', '强制模式');

  return (
    <div className="page deep-page">
      <PageHeader
        eyebrow={t('Deep Clean', '深度清理')}
        title={t('Find the space normal cleaning misses.', '找到普通清理遗漏的空间。')}
        description={t(
          'Search projects for rebuildable build folders and dependency caches. Git history and source files are never selected.',
          '在项目中查找可重建的构建目录与依赖缓存。Git 历史和源文件绝不会被选中。',
        )}
        actions={
          <Button variant="primary" icon={<ScanSearch size={16} aria-hidden="true" />} onClick={scan}>
            {t('Start deep scan', '开始深度扫描')}
          </Button>
        }
      />

      <SettingsWarning errors={settingsErrors} codes={settingsErrorCodes} />

      <section className="deep-options">
        <div className="deep-option-main">
          <label className="field-label" htmlFor="purge-roots">
            {t('Project folders to inspect', '要检查的项目目录')}
          </label>
          <textarea
            id="purge-roots"
            rows={3}
            value={rootsText}
            placeholder={t('One folder per line. Leave empty to use your home folder.', '每行一个目录；留空则使用用户主目录。')}
            onChange={(event) => setRootsText(event.target.value)}
          />
          <span className="field-help">{t('Palvo uses these as search roots, not as delete targets.', '这些路径只用于查找，不会作为删除目标。')}</span>
        </div>
        <div className="deep-option-side">
          <label className="field-label" htmlFor="purge-age">
            {t('Only files older than', '仅处理早于')}
          </label>
          <div className="number-field">
            <input id="purge-age" type="number" min={0} max={3650} value={ageField} onChange={(event) => setAgeField(event.target.value)} />
            <span>{t('days', '天')}</span>
          </div>
          <div className="option-toggle-row">
            <div>
              <strong>{forceLabel}</strong>
              <span>{t('Include folders inside a Git work tree', '包含 Git 工作树内的目录')}</span>
            </div>
            <ToggleSwitch checked={force} onChange={setForce} label={forceLabel} />
          </div>
        </div>
      </section>

      <div className="safety-strip">
        <GitBranch size={18} aria-hidden="true" />
        <div>
          <strong>{t('Git-aware by default', '默认感知 Git 状态')}</strong>
          <span>
            {t(
              'Uncommitted work is protected. Force mode is for throwaway build folders only.',
              '存在未提交改动时会自动保护。强制模式仅建议用于可丢弃的构建目录。',
            )}
          </span>
        </div>
        <ShieldAlert size={19} aria-hidden="true" />
      </div>
      <div className="warning-strip">
        <TriangleAlert size={18} aria-hidden="true" />
        <span>
          {t(
            'node_modules, target, dist and similar folders can be regenerated, but rebuilding may take time or require network access.',
            'node_modules、target、dist 等目录可以重新生成，但重新构建可能需要时间或网络。',
          )}
        </span>
      </div>

      {/* What the scan passed over or could not finish, such as a folder that does not exist. */}
      {warnings.length > 0 && (
        <div className="warning-strip deep-scan-warnings" role="status">
          <TriangleAlert size={18} aria-hidden="true" />
          <ul>
            {warnings.map((warning, index) => (
              <li key={index}>{messageText(warning, t)}</li>
            ))}
          </ul>
        </div>
      )}
      {/* The results view shows a failure beside a result; without one it shows here. */}
      {error && !result && !scanning && (
        <InlineError message={workspace.errorMessage ? messageText(workspace.errorMessage, t) : error} onDismiss={workspace.clearError} />
      )}
      <ScanResultsView workspace={workspace} defaultMode={deleteMode} onHistory={onHistory} onAgain={scan} />
      {!result && !scanning && !summary && (
        <div className="empty-inline">
          <FolderSearch size={22} aria-hidden="true" />
          <span>{t('No deep scan yet. Choose your project roots above and start when ready.', '尚未进行深度扫描。选择项目目录后即可开始。')}</span>
        </div>
      )}
    </div>
  );
}
