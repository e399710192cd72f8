// The frame around the pages: the sidebar with its navigation and the top
// bar; the page area is the only part that scrolls.
import { ChevronDown, History, LayoutDashboard, Eraser, AppWindow, Settings, ShieldCheck, Sparkles, type LucideIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import type { BootstrapView } from '../bridge';
import { useI18n } from '../i18n/useI18n';
import { BrandMark } from './BrandMark';
import { PAGE_TITLES, type PageId } from './pages';
import { useOverflowTitles } from './useOverflowTitles';

interface NavItem {
  id: PageId;
  icon: LucideIcon;
}

/** The main navigation; History and Settings stand at the bottom of the sidebar. */
export const NAV_ITEMS: readonly NavItem[] = [
  { id: 'overview', icon: LayoutDashboard },
  { id: 'cleanup', icon: Eraser },
  { id: 'applications', icon: AppWindow },
];

/** The framework turns a press on an element with this attribute into a window drag. */
const DRAG = { 'data-drag-region': '' } as const;

export interface AppShellProps {
  bootstrap: BootstrapView;
  page: PageId;
  setPage: (page: PageId) => void;
  updateVersion?: string | null;
  children: ReactNode;
}

function NavButton({
  id,
  icon: Icon,
  page,
  setPage,
  dot = false,
}: NavItem & { page: PageId; setPage: (page: PageId) => void; dot?: boolean }) {
  const { lang } = useI18n();
  const active = id === page;
  return (
    <button
      type="button"
      className={active ? 'nav-item is-active' : 'nav-item'}
      aria-current={active ? 'page' : undefined}
      data-page-id={id}
      onClick={() => setPage(id)}
    >
      <Icon size={18} strokeWidth={1.8} aria-hidden="true" />
      <span title={PAGE_TITLES[id][lang]}>{PAGE_TITLES[id][lang]}</span>
      {dot && <span className="nav-dot" />}
    </button>
  );
}

export function AppShell({ bootstrap, page, setPage, updateVersion, children }: AppShellProps) {
  const { lang, t } = useI18n();
  useOverflowTitles();
  return (
    <div className="app" data-platform={bootstrap.platform} data-page={page}>
      <aside className="sidebar">
        <div className="sidebar-drag" {...DRAG} />
        <div className="sidebar-brand">
          <BrandMark />
          <div>
            <strong>Palvo</strong>
            {/* Cut in a narrow window or a wide font: its whole text is its tooltip. */}
            <span title={t('Give your computer a bath', '给你的电脑洗个澡')}>{t('Give your computer a bath', '给你的电脑洗个澡')}</span>
          </div>
        </div>
        <nav className="sidebar-nav" aria-label={t('Main navigation', '主导航')}>
          {NAV_ITEMS.map((item) => (
            <NavButton key={item.id} {...item} page={page} setPage={setPage} dot={item.id === 'cleanup' && page !== 'cleanup'} />
          ))}
        </nav>
        <div className="sidebar-bottom">
          {updateVersion && (
            <button type="button" className="sidebar-update" onClick={() => setPage('settings')}>
              <span className="sidebar-update-icon">
                <Sparkles size={15} aria-hidden="true" />
              </span>
              <span>
                <strong>{t('Update available', '有可用更新')}</strong>
                <small>Palvo {updateVersion}</small>
              </span>
              <ChevronDown size={14} aria-hidden="true" />
            </button>
          )}
          <NavButton id="history" icon={History} page={page} setPage={setPage} />
          <NavButton id="settings" icon={Settings} page={page} setPage={setPage} dot={Boolean(updateVersion)} />
          <div className="sidebar-meta">
            <span>Palvo {bootstrap.version}</span>
            <span>{bootstrap.osName}</span>
          </div>
        </div>
      </aside>
      <main className="main">
        <header className="topbar" {...DRAG}>
          <div className="topbar-title" {...DRAG}>
            <span>{PAGE_TITLES[page][lang]}</span>
            <i />
            <small title={bootstrap.hardware}>{bootstrap.hardware}</small>
          </div>
          <div className="topbar-actions">
            <span className="privacy-pill">
              <ShieldCheck size={13} aria-hidden="true" />
              {t('Local & private', '本地与私密')}
            </span>
            {updateVersion && (
              <button type="button" className="topbar-update" onClick={() => setPage('settings')}>
                <Sparkles size={13} aria-hidden="true" />
                {t(`Update ${updateVersion}`, `更新 ${updateVersion}`)}
              </button>
            )}
          </div>
        </header>
        <div className="page-scroll" key={page}>
          {children}
        </div>
      </main>
    </div>
  );
}
