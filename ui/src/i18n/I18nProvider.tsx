// Makes the language context for everything below it.
import { useMemo, type ReactNode } from 'react';
import { I18nContext, makeI18n } from './context';

export function I18nProvider({ lang, children }: { lang: string; children: ReactNode }) {
  const value = useMemo(() => makeI18n(lang), [lang]);
  return <I18nContext.Provider value={value}>{children}</I18nContext.Provider>;
}
