// Deep clean: build folders and dependency caches in the user's projects.
import { ScanSearch } from 'lucide-react';
import type { BootstrapView, DeleteMode } from '../bridge';
import { Button, PageHeader } from '../components';
import { useI18n } from '../i18n/useI18n';
import type { ScanWorkspace } from '../workspaces';

export interface DeepCleanPageProps {
  workspace: ScanWorkspace;
  bootstrap: BootstrapView;
  deleteMode: DeleteMode;
  onHistory: () => void;
}

export function DeepCleanPage({ workspace }: DeepCleanPageProps) {
  const { t } = useI18n();
  return (
    <div className="page">
      <PageHeader
        eyebrow={t('Deep Clean', '深度清理')}
        title={t('Find the space normal cleaning misses.', '找到普通清理遗漏的空间。')}
        description={t(
          'Search projects for rebuildable build folders and dependency caches. Git history and source files are never selected.',
          '在项目中查找可重建的构建目录与依赖缓存。Git 历史和源文件绝不会被选中。',
        )}
        actions={
          <Button variant="primary" icon={<ScanSearch size={16} aria-hidden="true" />} onClick={() => void workspace.runScan()}>
            {t('Start deep scan', '开始深度扫描')}
          </Button>
        }
      />
    </div>
  );
}
