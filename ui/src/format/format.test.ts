import { describe, expect, it } from 'vitest';
import {
  baseName,
  ellipsizeMiddle,
  formatBytes,
  formatCount,
  formatDateTime,
  formatRate,
  formatUptime,
  percentOf,
  systemParts,
} from './format';

describe('formatBytes', () => {
  it.each([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [999, '999 B'],
    [999.5, '1000 B'],
    [1000, '1.0 KB'],
    [1_234_567, '1.2 MB'],
    [123_456_789, '123 MB'],
    [999_950, '1000 KB'],
    [1e21, '1000000 PB'],
  ])('%s gives %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  it('writes the asked number of decimals below 100 of a unit', () => {
    expect(formatBytes(1_234_567, 2)).toBe('1.23 MB');
    expect(formatBytes(1_234_567, 0)).toBe('1 MB');
  });

  it('formatRate adds /s', () => {
    expect(formatRate(0)).toBe('0 B/s');
    expect(formatRate(2_500_000)).toBe('2.5 MB/s');
  });
});

describe('formatUptime', () => {
  it.each([
    [59, 'en', '0m'],
    [3600, 'en', '1h 0m'],
    [90_061, 'en', '1d 1h'],
    [90_061, 'zh', '1 天 1 小时'],
    [3_660, 'zh', '1 小时 1 分钟'],
    [120, 'zh', '2 分钟'],
  ] as const)('%s seconds in %s gives %s', (seconds, lang, text) => {
    expect(formatUptime(seconds, lang)).toBe(text);
  });
});

describe('formatCount', () => {
  it('never goes below 0 and rounds halves up', () => {
    expect(formatCount(-4)).toBe('0');
    expect(formatCount(2.5)).toBe('3');
    expect(formatCount(Number.NaN)).toBe('0');
  });

  it('groups digits with the web view locale', () => {
    expect(formatCount(1234567)).toBe(new Intl.NumberFormat().format(1234567));
  });
});

describe('formatDateTime', () => {
  it('returns text that is not a date unchanged', () => {
    expect(formatDateTime('not a date', 'en')).toBe('not a date');
    expect(formatDateTime('', 'zh')).toBe('');
  });

  it('writes month, day, hour and minute in the language locale', () => {
    const text = '2026-03-04T05:06:00+00:00';
    const options = { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' } as const;
    expect(formatDateTime(text, 'en')).toBe(new Date(text).toLocaleString('en-US', options));
    expect(formatDateTime(text, 'zh')).toBe(new Date(text).toLocaleString('zh-CN', options));
  });
});

describe('percentOf', () => {
  it.each([
    [5, 0, 0],
    [5, -1, 0],
    [Number.NaN, 10, 0],
    [5, Number.POSITIVE_INFINITY, 0],
    [20, 10, 100],
    [-3, 10, 0],
    [1, 4, 25],
  ])('percentOf(%s, %s) is %s', (part, whole, percent) => {
    expect(percentOf(part, whole)).toBe(percent);
  });
});

describe('ellipsizeMiddle', () => {
  const text = (n: number) => Array.from({ length: n }, (_, i) => String.fromCharCode(97 + (i % 26))).join('');

  it('keeps a text of exactly the limit', () => {
    expect(ellipsizeMiddle(text(48))).toBe(text(48));
  });

  it('cuts a text one longer into head, ellipsis and tail', () => {
    const long = text(49);
    const short = ellipsizeMiddle(long);
    expect(short).toBe(`${long.slice(0, 16)}…${long.slice(49 - 31)}`);
    expect(short.length).toBe(48);
  });

  it.each([19, 44, 60, 90])('gives exactly %s characters', (limit) => {
    expect(Array.from(ellipsizeMiddle(text(200), limit)).length).toBe(limit);
  });

  it('never splits a surrogate pair', () => {
    const emoji = '😀'.repeat(60);
    const short = ellipsizeMiddle(emoji, 48);
    expect(short).toBe(`${'😀'.repeat(16)}…${'😀'.repeat(31)}`);
    expect(short).not.toMatch(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])/);
  });

  it('never splits a letter from its combining mark or a joined emoji', () => {
    const accented = 'e\u0301'.repeat(60);
    expect(ellipsizeMiddle(accented, 48)).toBe(`${'e\u0301'.repeat(16)}…${'e\u0301'.repeat(31)}`);
    const family = '👩‍👩‍👧';
    const mixed = `${'a'.repeat(15)}${family}${'b'.repeat(40)}`;
    expect(ellipsizeMiddle(mixed, 48).startsWith(`${'a'.repeat(15)}${family}…`)).toBe(true);
  });

  it('keeps a text whose characters fit though its code units do not', () => {
    const emoji = '😀'.repeat(40);
    expect(ellipsizeMiddle(emoji, 48)).toBe(emoji);
  });
});

describe('systemParts', () => {
  it.each([
    ['macOS', 'macOS 14.0 (23A344)', ['macOS 14.0 (23A344)']],
    ['macOS', '14.0', ['macOS', '14.0']],
    ['macOS', 'macOS', ['macOS']],
    ['macOS', 'macOSX 10.9', ['macOS', 'macOSX 10.9']],
    ['', '14.0', ['14.0']],
    ['macOS', '', ['macOS']],
  ])('%s + %s', (name, version, parts) => {
    expect(systemParts(name, version)).toEqual(parts);
  });
});

describe('baseName', () => {
  it.each([
    ['/a/b/', 'b'],
    ['a\\b\\c', 'a\\b\\c'],
    ['/Users/me/Payroll\\Q3-export', 'Payroll\\Q3-export'],
    ['/', '/'],
    ['', ''],
    ['~/Library/Caches/x.log', 'x.log'],
  ])('%s gives %s', (path, name) => {
    expect(baseName(path)).toBe(name);
  });
});
