// Uninstall apps: the inventory, a removal plan and the uninstall.
import { Search } from 'lucide-react';
import { Button, PageHeader } from '../components';
import { useI18n } from '../i18n/useI18n';
import type { AppsWorkspace } from '../workspaces';

export interface ApplicationsPageProps {
  workspace: AppsWorkspace;
  onHistory: () => void;
}

export function ApplicationsPage({ workspace }: ApplicationsPageProps) {
  const { t } = useI18n();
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
            variant={workspace.scanned ? 'secondary' : 'primary'}
            icon={<Search size={16} aria-hidden="true" />}
            disabled={workspace.scanning || workspace.deleting}
            onClick={() => void workspace.scan()}
          >
            {workspace.scanned ? t('Scan again', '重新扫描') : t('Find applications', '查找应用')}
          </Button>
        }
      />
    </div>
  );
}
