import { render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { makeI18n } from './context';
import { I18nProvider } from './I18nProvider';
import { useI18n } from './useI18n';

function Probe() {
  const { lang, t, bin } = useI18n();
  return <p>{`${lang}|${t('Hello', '你好')}|${bin}`}</p>;
}

describe('language context', () => {
  it.each([
    ['zh', 'zh|你好|废纸篓'],
    ['en', 'en|Hello|Trash'],
    ['fr', 'en|Hello|Trash'],
  ])('with %s', (lang, text) => {
    render(
      <I18nProvider lang={lang}>
        <Probe />
      </I18nProvider>,
    );
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('t picks by language only', () => {
    expect(makeI18n('zh').t('a', 'b')).toBe('b');
    expect(makeI18n('').t('a', 'b')).toBe('a');
  });

  it('useI18n outside its provider fails with its message', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Probe />)).toThrow('useI18n must be used inside I18nProvider');
  });
});
