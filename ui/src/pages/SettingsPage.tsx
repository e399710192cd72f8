// Settings: a placeholder until the settings page arrives.
import type { BootstrapView, Lang, SettingsView } from '../bridge';
import type { ReactElement } from 'react';
import { PageHeader } from '../components';
import { useI18n } from '../i18n/useI18n';

export interface SettingsPageProps {
  bootstrap: BootstrapView;
  settings: SettingsView;
  flow?: unknown;
  autoCheck: boolean;
  onSettingsChange: (settings: SettingsView) => void;
  onLanguageChange: (lang: Lang) => void;
  onAutoCheckChange: (enabled: boolean) => void;
}

export const SettingsPage: (props: SettingsPageProps) => ReactElement = () => {
  const { t } = useI18n();
  return (
    <div className="page settings-page">
      <PageHeader
        eyebrow={t('Settings', '设置')}
        title={t('Make Palvo yours.', '按您的方式使用 Palvo。')}
        description={t(
          'Language, deletion behaviour, protected locations and updates all live here.',
          '语言、删除方式、保护路径与更新设置都在这里。',
        )}
      />
    </div>
  );
};
