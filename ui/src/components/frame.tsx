// Page header, section title, empty state and inline error.
import { TriangleAlert, X } from 'lucide-react';
import type { ReactNode } from 'react';
import { useI18n } from '../i18n/useI18n';
import { IconButton } from './controls';

export interface PageHeaderProps {
  eyebrow?: ReactNode;
  title: ReactNode;
  description: ReactNode;
  actions?: ReactNode;
}

export function PageHeader({ eyebrow, title, description, actions }: PageHeaderProps) {
  return (
    <header className="page-header">
      <div>
        {eyebrow != null && <div className="page-eyebrow">{eyebrow}</div>}
        <h1>{title}</h1>
        <p>{description}</p>
      </div>
      {actions != null && <div className="page-header-actions">{actions}</div>}
    </header>
  );
}

export interface SectionTitleProps {
  title: ReactNode;
  subtitle?: ReactNode;
  action?: ReactNode;
}

export function SectionTitle({ title, subtitle, action }: SectionTitleProps) {
  return (
    <div className="section-title">
      <div>
        <h2>{title}</h2>
        {subtitle != null && <p>{subtitle}</p>}
      </div>
      {action}
    </div>
  );
}

export interface EmptyStateProps {
  icon: ReactNode;
  title: ReactNode;
  description: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon, title, description, action }: EmptyStateProps) {
  return (
    <div className="empty-state">
      <div className="empty-icon">{icon}</div>
      <h2>{title}</h2>
      <p>{description}</p>
      {action}
    </div>
  );
}

export interface InlineErrorProps {
  /** Already in the window's language (a native failure through failureText). */
  message: ReactNode;
  onDismiss?: () => void;
}

export function InlineError({ message, onDismiss }: InlineErrorProps) {
  const { t } = useI18n();
  return (
    <div className="inline-error" role="alert">
      <TriangleAlert size={17} aria-hidden="true" />
      <span>{message}</span>
      {onDismiss && (
        <IconButton label={t('Dismiss', '关闭')} onClick={onDismiss}>
          <X size={14} aria-hidden="true" />
        </IconButton>
      )}
    </div>
  );
}
