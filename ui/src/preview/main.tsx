// The development preview of the pages: one page in a plain window frame,
// chosen by "?page=overview|cleanup|applications|purge|storage|system|history|settings&lang=en|zh";
// "&items=N" makes every cleanup scan answer N items. "?gallery" shows the
// shared components in their states instead ("?gallery=confirm" with the
// confirmation dialog open).
import { StrictMode, useState, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import type { Lang } from '../bridge';
import { I18nProvider } from '../i18n/I18nProvider';
import { useI18n } from '../i18n/useI18n';
import { ApplicationsPage } from '../pages/apps/ApplicationsPage';
import { CleanupPage } from '../pages/cleanup/CleanupPage';
import { DeepCleanPage } from '../pages/deepclean/DeepCleanPage';
import { HistoryPage } from '../pages/history/HistoryPage';
import { OverviewPage } from '../pages/overview/OverviewPage';
import { SettingsPage } from '../pages/settings/SettingsPage';
import { StoragePage } from '../pages/storage/StoragePage';
import { SystemPage } from '../pages/system/SystemPage';
import { sampleBootstrap } from '../pages/settings/fixtures';
import { sampleSnapshot } from '../pages/system/fixtures';
import { ToastProvider } from '../toast/ToastProvider';
import { WorkspacesProvider, useWorkspaces } from '../workspaces';
import { installPreviewNative } from './sampleNative';
import { Gallery } from './Gallery';
import '../styles/index.css';

const TITLES: Record<string, [string, string]> = {
  overview: ['Computer overview', '电脑概览'],
  cleanup: ['Daily cleanup', '日常清理'],
  applications: ['Uninstall apps', '应用卸载'],
  purge: ['Deep Clean', '深度清理'],
  storage: ['Storage', '存储空间'],
  system: ['System', '系统状态'],
  history: ['History', '历史记录'],
  settings: ['Settings', '设置'],
};

function Frame({ page, children }: { page: string; children: ReactNode }) {
  const { t } = useI18n();
  const [en, zh] = TITLES[page] ?? ['', ''];
  return (
    <div className="app" data-platform="macos" data-page={page}>
      <aside className="sidebar">
        <div className="sidebar-drag" />
        <div className="sidebar-brand">
          <div>
            <strong>Palvo</strong>
            <span>{t('Give your computer a bath', '给你的电脑洗个澡')}</span>
          </div>
        </div>
      </aside>
      <main className="main">
        <header className="topbar">
          <div className="topbar-title">
            <span>{t(en, zh)}</span>
            <i />
            <small>MacBook Pro (16-inch, 2019)</small>
          </div>
        </header>
        <div className="page-scroll">{children}</div>
      </main>
    </div>
  );
}

function Preview({ page, initialLang }: { page: string; initialLang: Lang }) {
  const [lang, setLang] = useState<Lang>(initialLang);
  const [settings, setSettings] = useState(sampleBootstrap().settings);
  const bootstrap = sampleBootstrap({ language: lang, settings });
  const { cleanup, purge, apps } = useWorkspaces();
  const none = () => undefined;
  let body: ReactNode;
  if (page === 'overview') body = <OverviewPage bootstrap={bootstrap} snapshot={sampleSnapshot()} cleanup={cleanup} onNavigate={none} />;
  else if (page === 'cleanup') body = <CleanupPage workspace={cleanup} deleteMode={settings.deleteMode} onHistory={none} />;
  else if (page === 'purge') body = <DeepCleanPage workspace={purge} bootstrap={bootstrap} deleteMode={settings.deleteMode} onHistory={none} />;
  else if (page === 'applications') body = <ApplicationsPage workspace={apps} onHistory={none} />;
  else if (page === 'system') body = <SystemPage snapshot={sampleSnapshot()} error={null} loading={false} refresh={() => undefined} />;
  else if (page === 'history') body = <HistoryPage historyKeep={settings.historyKeep} />;
  else if (page === 'settings')
    body = <SettingsPage bootstrap={bootstrap} settings={settings} onSettingsChange={setSettings} onLanguageChange={setLang} />;
  else body = <StoragePage bootstrap={bootstrap} />;
  return (
    <I18nProvider lang={lang}>
      <Frame page={page}>{body}</Frame>
    </I18nProvider>
  );
}

const query = new URLSearchParams(window.location.search);
installPreviewNative({ bulkCount: Number(query.get('items') ?? 0) || 0 });
const lang: Lang = query.get('lang') === 'zh' ? 'zh' : 'en';
document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ToastProvider>
        <WorkspacesProvider>
          {query.has('gallery') ? (
            <I18nProvider lang={lang}>
              <Gallery boot={sampleBootstrap({ language: lang })} />
            </I18nProvider>
          ) : (
            <Preview page={query.get('page') ?? 'storage'} initialLang={lang} />
          )}
        </WorkspacesProvider>
      </ToastProvider>
    </StrictMode>,
  );
}
