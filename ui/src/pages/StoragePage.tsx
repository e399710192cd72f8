// Storage: a placeholder until the storage explorer arrives.
import type { BootstrapView } from '../bridge';
import type { ReactElement } from 'react';
import { PageHeader } from '../components';
import { useI18n } from '../i18n/useI18n';

export interface StoragePageProps {
  bootstrap: BootstrapView;
}

export const StoragePage: (props: StoragePageProps) => ReactElement = () => {
  const { t } = useI18n();
  return (
    <div className="page storage-page">
      <PageHeader
        eyebrow={t('Storage', '存储空间')}
        title={t('See space clearly.', '看清每一寸空间。')}
        description={t(
          'Drill into folders, find the heavyweight files, and open anything in Finder.',
          '逐层查看文件夹，找到占用最大的文件，并直接在访达中打开。',
        )}
      />
    </div>
  );
};
