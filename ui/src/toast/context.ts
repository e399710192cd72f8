// The toast stack's context: push a message with a tone, and the program's
// own words under it when there are any.
import { createContext } from 'react';

export type ToastTone = 'default' | 'success' | 'warning' | 'danger';

export interface Toast {
  id: number;
  message: string;
  tone: ToastTone;
  /** A program's own words, shown only in a disclosure under the message. */
  detail?: string | null;
}

export interface ToastApi {
  push: (message: string, tone?: ToastTone, detail?: string | null) => void;
}

export const ToastContext = createContext<ToastApi | null>(null);

/** How long a toast stays, in milliseconds. */
export const TOAST_LIFETIME_MS = 4200;
/** At most this many toasts show at once; the oldest gives way first. */
export const TOAST_LIMIT = 4;
