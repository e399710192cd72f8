// System: a placeholder until the live monitor page arrives.
import type { SystemSnapshot } from '../bridge';
import type { ReactElement } from 'react';
import { PageHeader } from '../components';
import { useI18n } from '../i18n/useI18n';

export interface SystemPageProps {
  snapshot: SystemSnapshot | null;
  error: string | null;
  loading: boolean;
  refresh: () => void;
}

export const SystemPage: (props: SystemPageProps) => ReactElement = () => {
  const { t } = useI18n();
  return (
    <div className="page system-page">
      <PageHeader
        eyebrow={t('System', '系统状态')}
        title={t('The pulse of your machine.', '掌握设备的每一次呼吸。')}
        description={t(
          'Live processor, memory, disk and network activity, sampled locally every couple of seconds.',
          '实时查看处理器、内存、磁盘与网络活动，数据每两秒在本地刷新。',
        )}
      />
    </div>
  );
};
