// History: a placeholder until the history page arrives.
import { PageHeader } from '../components';
import { useI18n } from '../i18n/useI18n';

export function HistoryPage() {
  const { t } = useI18n();
  return (
    <div className="page history-page">
      <PageHeader
        eyebrow={t('History', '历史记录')}
        title={t('Every change, on the record.', '每一次改动，都有记录。')}
        description={t(
          'Review past cleanups and put files back from the Trash when you change your mind.',
          '查看过去的清理记录，改变主意时还可以从废纸篓还原文件。',
        )}
      />
    </div>
  );
}
