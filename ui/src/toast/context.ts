// The toast stack's context: push a message with a tone, and the program's
// own words under it when there are any.
import { createContext } from 'react';
import type { I18nValue } from '../i18n/context';

export type ToastTone = 'default' | 'success' | 'warning' | 'danger';

/**
 * A toast's text: as given, or a function of the window's language, said
 * afresh whenever it is drawn (a language picked while it shows, or while
 * the run it tells of went on, is the one it speaks).
 */
export type ToastText = string | ((i18n: I18nValue) => string);

export interface Toast {
  id: number;
  message: ToastText;
  tone: ToastTone;
  /** A program's own words, shown only in a disclosure under the message. */
  detail?: string | null;
}

export interface ToastApi {
  /**
   * Shows a toast. `onSeen` is called once the user could have read it: it
   * stayed its whole time, or they dismissed it; never when the page goes
   * first, nor when newer toasts push it out early.
   */
  push: (message: ToastText, tone?: ToastTone, detail?: string | null, onSeen?: () => void) => void;
}

export const ToastContext = createContext<ToastApi | null>(null);

/** How long a toast stays, in milliseconds. */
export const TOAST_LIFETIME_MS = 4200;
/** At most this many toasts show at once; the oldest gives way first. */
export const TOAST_LIMIT = 4;
