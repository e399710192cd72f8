// Daily cleanup: the rule-driven junk scan, its review and the deletion.
import { ScanSearch, Sparkles } from 'lucide-react';
import { useEffect } from 'react';
import type { DeleteMode, SettingsView } from '../../bridge';
import { messageText } from '../../catalogue';
import { Button, EmptyState, PageHeader } from '../../components';
import { formatBytes } from '../../format/format';
import { useI18n } from '../../i18n/useI18n';
import type { ScanWorkspace } from '../../workspaces';
import { ScanResultsView } from './ScanResultsView';
import { SettingsWarning } from '../settings/SettingsWarning';

export interface CleanupPageProps {
  workspace: ScanWorkspace;
  deleteMode: DeleteMode;
  onHistory: () => void;
  /** The held settings' load warnings: while any is shown, every item is locked. */
  settingsErrors?: readonly string[];
  /** Beside each warning, its code (SettingsView.errorCodes). */
  settingsErrorCodes?: SettingsView['errorCodes'];
}

export function CleanupPage({ workspace, deleteMode, onHistory, settingsErrors = [], settingsErrorCodes }: CleanupPageProps) {
  const { t } = useI18n();
  const { refresh } = workspace;
  // Shown again (History may have put items back meanwhile): the list as it is kept now.
  useEffect(() => {
    void refresh();
  }, [refresh]);
  const { result, scanning, deleting, summary, error, selectedTotal } = workspace;
  const scan = () => void workspace.runScan();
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
            <Button icon={<ScanSearch size={16} aria-hidden="true" />} disabled={scanning || deleting} onClick={scan}>
              {t('Scan again', '重新扫描')}
            </Button>
          )
        }
      />
      <SettingsWarning errors={settingsErrors} codes={settingsErrorCodes} />
      {error && !scanning && (
        <div className="error-banner" role="alert">
          <span>{workspace.errorMessage ? messageText(workspace.errorMessage, t) : error}</span>
        </div>
      )}
      <ScanResultsView workspace={workspace} defaultMode={deleteMode} onHistory={onHistory} />
      {!result && !scanning && !summary && (
        <EmptyState
          icon={<Sparkles size={28} aria-hidden="true" />}
          title={t('Ready when you are', '随时可以开始')}
          description={t(
            'Palvo checks known cache and log locations, measures what can be reclaimed, and locks anything it cannot remove safely.',
            'Palvo 会检查已知缓存与日志位置，统计可释放空间，并锁定任何无法安全删除的项目。',
          )}
          action={
            <Button variant="primary" icon={<ScanSearch size={16} aria-hidden="true" />} onClick={scan}>
              {t('Scan for junk', '扫描系统垃圾')}
            </Button>
          }
        />
      )}
      {result && selectedTotal > 0 && (
        <p className="page-footnote">
          <span>
            {t(
              `${formatBytes(selectedTotal)} selected. Nothing is removed until you confirm.`,
              `已选择 ${formatBytes(selectedTotal)}，在您确认前不会删除任何内容。`,
            )}
          </span>
        </p>
      )}
    </div>
  );
}
