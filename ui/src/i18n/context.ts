// The language context: the language, the chooser of texts and the Trash's name.
import { createContext } from 'react';
import type { Lang } from '../bridge/types';

export interface I18nValue {
  lang: Lang;
  /** The Chinese text when the language is "zh", else the English one. */
  t: (en: string, zh: string) => string;
  /** The Trash's name in running text. */
  bin: string;
}

export const I18nContext = createContext<I18nValue | null>(null);

export function makeI18n(lang: string): I18nValue {
  const zh = lang === 'zh';
  return {
    lang: zh ? 'zh' : 'en',
    t: (en, zhText) => (zh ? zhText : en),
    bin: zh ? '废纸篓' : 'Trash',
  };
}
