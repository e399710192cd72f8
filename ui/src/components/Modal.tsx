// The modal panel and the confirmation dialog built on it.
import { TriangleAlert, X } from 'lucide-react';
import { useEffect, useId, useRef, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useI18n } from '../i18n/useI18n';
import { Button, IconButton } from './controls';
import { useDialogLayer } from './useDialogLayer';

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
  const titleId = useId();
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

  useDialogLayer(open, panel);

  if (!open) return null;

  const onBackdrop = (event: MouseEvent<HTMLDivElement>) => {
    if (dismissible && event.target === event.currentTarget) onClose();
  };

  // Straight into the body: an ancestor's transform (the page's entrance
  // animation) would otherwise hold the fixed backdrop inside the page column.
  return createPortal(
    <div className="modal-backdrop" role="presentation" onMouseDown={onBackdrop}>
      <div
        ref={panel}
        tabIndex={-1}
        className={`modal-panel is-${size} is-${tone}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div className="modal-head">
          <div>
            <h2 id={titleId}>{title}</h2>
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
    </div>,
    document.body,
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
  /** The confirm button waits: what the dialog says is not yet known. */
  confirmDisabled?: boolean;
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
  confirmDisabled = false,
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
        disabled={confirmDisabled}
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
