// A plain window frame (sidebar, top bar, scrolling page) around the
// component gallery of the preview.
import { ShieldCheck } from 'lucide-react';
import type { ReactNode } from 'react';
import type { BootstrapView } from '../bridge';
import { useI18n } from '../i18n/useI18n';

export interface PlainShellProps {
  boot: BootstrapView;
  title: string;
  tagline: string;
  nav?: ReactNode;
  children: ReactNode;
}

export function PlainShell({ boot, title, tagline, nav, children }: PlainShellProps) {
  const { t } = useI18n();
  return (
    <div className="app" data-platform={boot.platform}>
      <aside className="sidebar">
        <div className="sidebar-drag" data-drag-region="" />
        <div className="sidebar-brand">
          <div>
            <strong>Palvo</strong>
            <span>{tagline}</span>
          </div>
        </div>
        {nav != null && <nav className="sidebar-nav">{nav}</nav>}
        <div className="sidebar-bottom">
          <div className="sidebar-meta">
            <span>Palvo</span>
            <span>{boot.version}</span>
          </div>
        </div>
      </aside>
      <main className="main">
        <div className="topbar" data-drag-region="">
          <div className="topbar-title" data-drag-region="">
            <span>{title}</span>
            <i />
            <small>{boot.hardware}</small>
          </div>
          <div className="topbar-actions">
            <span className="privacy-pill">
              <ShieldCheck size={13} aria-hidden="true" />
              {t('Local only', '仅在本机')}
            </span>
          </div>
        </div>
        <div className="page-scroll">
          <div className="page">{children}</div>
        </div>
      </main>
    </div>
  );
}
