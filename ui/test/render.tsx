// Renders a tree inside the language context; rerender keeps the context.
import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { I18nProvider } from '../src/i18n/I18nProvider';

export function renderIn(lang: 'en' | 'zh', ui: ReactElement) {
  const wrap = (tree: ReactElement) => <I18nProvider lang={lang}>{tree}</I18nProvider>;
  const result = render(wrap(ui));
  return { ...result, rerender: (tree: ReactElement) => result.rerender(wrap(tree)) };
}
