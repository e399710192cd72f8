// The interface root: one `bootstrap` call, then the shell with the current
// page. Everything that must outlive a page lives here: the start-up record,
// the held settings, the language, the workspaces, the system poller and the
// update flow.
import { useCallback, useEffect, useRef, useState } from 'react';
import { commandApi, failureDetail, failureText, type BootstrapView, type DeletionStateView, type Lang, type SettingsView } from './bridge';
import { useSettings } from './hooks/useSettings';
import { announcedVersion, useUpdateFlow } from './pages/settings/useUpdateFlow';
import { I18nProvider } from './i18n/I18nProvider';
import { ApplicationsPage } from './pages/apps/ApplicationsPage';
import { CleanupPage } from './pages/cleanup/CleanupPage';
import { DeepCleanPage } from './pages/deepclean/DeepCleanPage';
import { HistoryPage } from './pages/history/HistoryPage';
import { OverviewPage } from './pages/overview/OverviewPage';
import { SettingsPage } from './pages/settings/SettingsPage';
import { StoragePage } from './pages/storage/StoragePage';
import { SystemPage } from './pages/system/SystemPage';
import { AppShell } from './shell/AppShell';
import { showsSystemFigures } from './shell/pages';
import { SetupDialog } from './shell/SetupDialog';
import { LoadingScreen, StartFailureScreen } from './shell/StartScreens';
import { useNavigateEvent } from './shell/useNavigateEvent';
import { usePageShortcuts } from './shell/usePageShortcuts';
import { useShownPage } from './shell/useShownPage';
import { useSystemSnapshot } from './shell/useSystemSnapshot';
import { useToast } from './toast/useToast';
import { WorkspacesProvider, useWorkspaces } from './workspaces';

function setDocumentLanguage(lang: Lang) {
  document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
}

/**
 * `startup`: the `bootstrap` call when the entry made it before the first
 * render (so the native side answers while the loading screen is drawn);
 * without it the root makes the call itself. `deletions`: the same for
 * `deletion_state`, which the workspaces take up before the first page shows.
 */
export function App({ startup, deletions }: { startup?: Promise<BootstrapView>; deletions?: Promise<DeletionStateView> }) {
  return (
    <WorkspacesProvider deletions={deletions}>
      <Root startup={startup} />
    </WorkspacesProvider>
  );
}

function Root({ startup }: { startup?: Promise<BootstrapView> }) {
  const { push } = useToast();
  const { cleanup, purge, apps, restored } = useWorkspaces();
  const [boot, setBoot] = useState<BootstrapView | null>(null);
  const [startError, setStartError] = useState<string | null>(null);
  const [settings, setSettings] = useState<SettingsView | null>(null);
  const [lang, setLang] = useState<Lang>('en');
  const [page, setPage] = useShownPage();
  const [setupShown, setSetupShown] = useState(false);
  const [autoCheck, setAutoCheck] = useState(true);
  const started = useRef(false);
  const setupClosed = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    (startup ?? commandApi.bootstrap()).then(
      (view) => {
        setBoot(view);
        setSettings(view.settings);
        setLang(view.language);
        setAutoCheck(view.updateCheckEnabled);
        // A settings file that could not be read says nothing about the first
        // run, and could not record the dialog's dismissal either.
        setSetupShown(!view.settings.setupReviewed && view.settings.errors.length === 0);
        setDocumentLanguage(view.language);
      },
      (failure: unknown) => setStartError(failureText(failure, (en) => en)),
    );
  }, [startup]);

  usePageShortcuts(setPage);
  useNavigateEvent(setPage);
  const poller = useSystemSnapshot(boot !== null && showsSystemFigures(page));
  const flow = useUpdateFlow(boot?.updateFeedUrl ?? '', autoCheck);
  const { save: saveSettings } = useSettings(setSettings);

  const onSetupDone = useCallback(() => {
    setSetupShown(false);
    if (setupClosed.current) return;
    setupClosed.current = true;
    saveSettings({ setupReviewed: true }).catch((failure: unknown) =>
      push(failureText(failure, (en, zh) => (document.documentElement.lang === 'zh-CN' ? zh : en)), 'danger'),
    );
  }, [push, saveSettings]);

  const onLanguageChange = useCallback(
    (next: Lang) => {
      setLang(next);
      setDocumentLanguage(next);
      saveSettings({ language: next }).catch((failure: unknown) =>
        push(failureText(failure, (en, zh) => (next === 'zh' ? zh : en)), 'danger'),
      );
    },
    [push, saveSettings],
  );

  const onAutoCheckChange = useCallback(
    (enabled: boolean) => {
      setAutoCheck(enabled);
      commandApi.setUpdateCheckEnabled(enabled).then(setAutoCheck, (failure: unknown) => {
        setAutoCheck(!enabled);
        const t = (en: string, zh: string) => (document.documentElement.lang === 'zh-CN' ? zh : en);
        push(failureText(failure, t), 'danger', failureDetail(failure, t));
      });
    },
    [push],
  );

  const onHistory = useCallback(() => setPage('history'), [setPage]);

  if (startError !== null) return <StartFailureScreen message={startError} />;
  // A page that showed before the deletions were taken up could offer a scan of items being removed.
  if (!boot || !settings || !restored) return <LoadingScreen />;

  const renderPage = () => {
    switch (page) {
      case 'overview':
        return <OverviewPage bootstrap={boot} snapshot={poller.snapshot} cleanup={cleanup} onNavigate={setPage} settingsErrors={settings.errors} settingsErrorCodes={settings.errorCodes} />;
      case 'cleanup':
        return <CleanupPage workspace={cleanup} deleteMode={settings.deleteMode} onHistory={onHistory} settingsErrors={settings.errors} settingsErrorCodes={settings.errorCodes} />;
      case 'applications':
        return <ApplicationsPage workspace={apps} onHistory={onHistory} settingsErrors={settings.errors} settingsErrorCodes={settings.errorCodes} />;
      case 'purge':
        return <DeepCleanPage workspace={purge} bootstrap={boot} deleteMode={settings.deleteMode} onHistory={onHistory} settingsErrors={settings.errors} settingsErrorCodes={settings.errorCodes} />;
      case 'storage':
        return <StoragePage bootstrap={boot} />;
      case 'system':
        return <SystemPage snapshot={poller.snapshot} error={poller.error} loading={poller.loading} refresh={poller.refresh} />;
      case 'history':
        return (
          <HistoryPage
            historyKeep={settings.historyKeep}
            deletionsRunning={[cleanup.deletingMode, purge.deletingMode, apps.deletingMode].filter((mode) => mode !== null).length}
          />
        );
      case 'settings':
        return (
          <SettingsPage
            bootstrap={boot}
            settings={settings}
            flow={flow}
            autoCheck={autoCheck}
            onSettingsChange={setSettings}
            onLanguageChange={onLanguageChange}
            onAutoCheckChange={onAutoCheckChange}
          />
        );
    }
  };

  return (
    <I18nProvider lang={lang}>
      <AppShell bootstrap={boot} page={page} setPage={setPage} updateVersion={announcedVersion(flow.status)}>
        {renderPage()}
      </AppShell>
      {setupShown && <SetupDialog onDone={onSetupDone} />}
    </I18nProvider>
  );
}
