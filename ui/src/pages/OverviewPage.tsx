// The first page: greeting, the smart scan and, later, the machine's figures.
import { Sparkles } from 'lucide-react';
import type { BootstrapView, SystemSnapshot } from '../bridge';
import { Button, PageHeader } from '../components';
import { useI18n } from '../i18n/useI18n';
import type { PageId } from '../shell/pages';
import type { ScanWorkspace } from '../workspaces';

export interface OverviewPageProps {
  bootstrap: BootstrapView;
  snapshot: SystemSnapshot | null;
  cleanup: ScanWorkspace;
  onNavigate: (page: PageId) => void;
}

/** The greeting for the local hour; English has no late-night greeting. */
export function greetingFor(lang: 'en' | 'zh', hour = new Date().getHours()): string {
  if (lang === 'zh') return hour < 6 ? '夜深了' : hour < 12 ? '早上好' : hour < 18 ? '下午好' : '晚上好';
  return hour < 12 ? 'Good morning' : hour < 18 ? 'Good afternoon' : 'Good evening';
}

export function OverviewPage({ bootstrap, cleanup, onNavigate }: OverviewPageProps) {
  const { lang, t } = useI18n();
  const hasResult = cleanup.result !== null;
  return (
    <div className="page overview-page">
      <PageHeader
        eyebrow={`${greetingFor(lang)} · ${bootstrap.osName}`}
        title={t('Your computer, at its best.', '让电脑始终保持在最佳状态。')}
        description={t('One safe scan for clutter, storage and everyday performance.', '一次安全扫描，整理垃圾、空间与日常性能。')}
        actions={
          <Button
            variant="primary"
            size="lg"
            icon={<Sparkles size={17} aria-hidden="true" />}
            disabled={cleanup.scanning}
            onClick={() => (hasResult ? onNavigate('cleanup') : void cleanup.runScan())}
          >
            {hasResult ? t('Review scan', '查看扫描结果') : t('Smart scan', '智能扫描')}
          </Button>
        }
      />
    </div>
  );
}
