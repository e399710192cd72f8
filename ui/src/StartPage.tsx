// A plain first page until the real pages arrive.
import type { BootstrapView } from './bridge';
import { PageHeader } from './components';
import { useI18n } from './i18n/useI18n';
import { PlainShell } from './PlainShell';

export function StartPage({ boot }: { boot: BootstrapView }) {
  const { t } = useI18n();
  return (
    <PlainShell boot={boot} title={t('Overview', '概览')} tagline={t('Disk care for your Mac', '让 Mac 保持清爽')}>
      <PageHeader
        eyebrow={`${boot.osName} ${boot.osVersion}`}
        title={t('Welcome to Palvo', '欢迎使用 Palvo')}
        description={t(
          'Everything runs on this machine. Scans, safety checks and your cleanup history stay local.',
          '所有操作都在本机完成，扫描、安全检查与清理历史都不会离开这台电脑。',
        )}
      />
    </PlainShell>
  );
}
