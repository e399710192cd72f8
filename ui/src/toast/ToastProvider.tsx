// Holds the toasts for the life of the interface and shows them above everything.
import { Check, TriangleAlert, X } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { LIVE_LAYER } from '../components/useDialogLayer';
import { makeI18n } from '../i18n/context';
import { TOAST_LIFETIME_MS, TOAST_LIMIT, ToastContext, type Toast, type ToastText, type ToastTone } from './context';

function watchDocumentLanguage(changed: () => void): () => void {
  const observer = new MutationObserver(changed);
  observer.observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });
  return () => observer.disconnect();
}

const documentLanguage = () => (document.documentElement.lang.startsWith('zh') ? 'zh' : 'en');

export function ToastProvider({ children }: { children: ReactNode }) {
  // The provider sits above the language context; the document carries the window's language.
  const i18n = makeI18n(useSyncExternalStore(watchDocumentLanguage, documentLanguage));
  const { t } = i18n;
  const [toasts, setToasts] = useState<Toast[]>([]);
  const nextId = useRef(1);
  // Timers of toasts still shown; none outlives the provider.
  const timers = useRef(new Set<number>());

  useEffect(() => {
    const pending = timers.current;
    return () => {
      pending.forEach((timer) => window.clearTimeout(timer));
      pending.clear();
    };
  }, []);

  // What to call when a toast still shown has been seen; a toast pushed out early leaves its entry.
  const seenBy = useRef(new Map<number, () => void>());

  const remove = useCallback((id: number) => {
    setToasts((list) => (list.some((toast) => toast.id === id) ? list.filter((toast) => toast.id !== id) : list));
  }, []);

  // Shown its whole time or dismissed: the user could have read it.
  const seen = useCallback(
    (id: number) => {
      const onSeen = seenBy.current.get(id);
      seenBy.current.delete(id);
      remove(id);
      onSeen?.();
    },
    [remove],
  );

  const push = useCallback(
    (message: ToastText, tone: ToastTone = 'default', detail: string | null = null, onSeen?: () => void) => {
      const id = nextId.current++;
      setToasts((list) => {
        const kept = list.slice(-(TOAST_LIMIT - 1));
        for (const gone of list.slice(0, list.length - kept.length)) seenBy.current.delete(gone.id);
        return [...kept, { id, message, tone, detail }];
      });
      if (onSeen) seenBy.current.set(id, onSeen);
      const timer = window.setTimeout(() => {
        timers.current.delete(timer);
        // Pushed out early by newer toasts: not seen for its time.
        if (!seenBy.current.has(id)) return remove(id);
        seen(id);
      }, TOAST_LIFETIME_MS);
      timers.current.add(timer);
    },
    [remove, seen],
  );

  const api = useMemo(() => ({ push }), [push]);

  return (
    <ToastContext.Provider value={api}>
      {children}
      {/* Beside the page in the body, so that the page's dialogs never make it inert. */}
      {createPortal(
        <div className="toast-stack" aria-live="polite" {...{ [LIVE_LAYER]: '' }}>
          {toasts.map((toast) => (
            <div key={toast.id} className={`toast is-${toast.tone}`}>
              {toast.tone === 'success' && <Check size={16} aria-hidden="true" />}
              {(toast.tone === 'danger' || toast.tone === 'warning') && <TriangleAlert size={16} aria-hidden="true" />}
              <span>
                {typeof toast.message === 'function' ? toast.message(i18n) : toast.message}
                {toast.detail && (
                  <details className="message-detail">
                    <summary>{t('Details', '详细信息')}</summary>
                    <code>{toast.detail}</code>
                  </details>
                )}
              </span>
              <button type="button" aria-label={t('Dismiss', '关闭')} onClick={() => seen(toast.id)}>
                <X size={13} aria-hidden="true" />
              </button>
            </div>
          ))}
        </div>,
        document.body,
      )}
    </ToastContext.Provider>
  );
}
