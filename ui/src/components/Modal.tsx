// The modal panel and the confirmation dialog built on it.
import { TriangleAlert, X } from 'lucide-react';
import { useEffect, useRef, type MouseEvent, type ReactNode } from 'react';
import { useI18n } from '../i18n/useI18n';
import { Button, IconButton } from './controls';

const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled])';
const FOCUS_DELAY_MS = 30;

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  subtitle?: ReactNode;
  children?: ReactNode;
  footer?: ReactNode;
  size?: 'sm' | 'md' | 'lg';
  tone?: string;
  dismissible?: boolean;
}

export function Modal({ open, onClose, title, subtitle, children, footer, size = 'md', tone = 'default', dismissible = true }: ModalProps) {
  const { t } = useI18n();
  const panel = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  }, [onClose]);

  useEffect(() => {
    if (!open || !dismissible) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') closeRef.current();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [open, dismissible]);

  useEffect(() => {
    if (!open) return;
    const timer = window.setTimeout(() => {
      panel.current?.querySelector<HTMLElement>(FOCUSABLE)?.focus();
    }, FOCUS_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [open]);

  if (!open) return null;

  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (dismissible && event.target === event.currentTarget) onClose();
  };

  return (
    <div className="modal-backdrop" role="presentation" onMouseDown={onBackdrop}>
      <div
        ref={panel}
        className={`modal-panel is-${size} is-${tone}`}
        role="dialog"
        aria-modal="true"
        aria-label={typeof title === 'string' ? title : undefined}
      >
        <div className="modal-head">
          <div>
            <h2>{title}</h2>
            {subtitle != null && <p>{subtitle}</p>}
          </div>
          {dismissible && (
            <IconButton label={t('Close', '关闭')} onClick={onClose}>
              <X size={17} aria-hidden="true" />
            </IconButton>
          )}
        </div>
        <div className="modal-body">{children}</div>
        {footer != null && <div className="modal-footer">{footer}</div>}
      </div>
    </div>
  );
}

export interface ConfirmDialogProps {
  open: boolean;
  title: ReactNode;
  message: ReactNode;
  note?: ReactNode;
  confirmLabel: ReactNode;
  cancelLabel: ReactNode;
  tone?: 'danger' | 'default';
  icon?: ReactNode;
  onConfirm: () => void;
  onClose: () => void;
  busy?: boolean;
  children?: ReactNode;
}

/** Never closes itself on confirm: the owner closes it once the action has ended. */
export function ConfirmDialog({
  open,
  title,
  message,
  note,
  confirmLabel,
  cancelLabel,
  tone = 'danger',
  icon,
  onConfirm,
  onClose,
  busy = false,
  children,
}: ConfirmDialogProps) {
  const footer = (
    <>
      <Button variant="ghost" onClick={onClose} disabled={busy}>
        {cancelLabel}
      </Button>
      <Button
        variant={tone === 'danger' ? 'danger' : 'primary'}
        onClick={onConfirm}
        busy={busy}
        icon={icon}
      >
        {confirmLabel}
      </Button>
    </>
  );
  return (
    <Modal open={open} onClose={onClose} title={title} size="sm" dismissible={!busy} footer={footer}>
      <div className={`confirm-content is-${tone}`}>
        <div className="confirm-icon">{icon ?? <TriangleAlert size={24} aria-hidden="true" />}</div>
        <div>
          <div className="confirm-message">{message}</div>
          {note != null && <div className="confirm-note">{note}</div>}
        </div>
      </div>
      {children != null && <div className="confirm-extra">{children}</div>}
    </Modal>
  );
}
