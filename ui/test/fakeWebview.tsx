// The page tests' view of the shared fake native side (fakeNative.ts):
// the fake with a table of handlers and, when given, the folder picker's
// answer. Pages are drawn inside the toast stack and the language context.
import { configure, render, type RenderResult } from '@testing-library/react';
import type { ReactElement } from 'react';
import { I18nProvider } from '../src/i18n/I18nProvider';
import { ToastProvider } from '../src/toast/ToastProvider';
import { installFakeNative, type FakeNative, type Handler } from './fakeNative';

export { deferred } from './fakeNative';

// Other builds share this machine; give answers time to arrive.
configure({ asyncUtilTimeout: 4000 });

export type { Handler };

/**
 * Installs the shared fake native side with a table of handlers: a handler's
 * return value is the answer (a promise is awaited), a thrown value the
 * command's failure; `dialog` answers the folder picker.
 */
export function installWebview(handlers: Record<string, Handler> = {}, dialog?: () => unknown): FakeNative {
  return installFakeNative(handlers, dialog ? { dialog } : {});
}

/** Draws a page the way the interface root does: toasts outside, language inside. */
export function renderPage(page: ReactElement, lang: 'en' | 'zh' | string = 'en'): RenderResult {
  // As the window sets it: the toasts read the window's language from the document.
  document.documentElement.lang = lang === 'zh' ? 'zh-CN' : 'en';
  return render(
    <ToastProvider>
      <I18nProvider lang={lang}>{page}</I18nProvider>
    </ToastProvider>,
  );
}
