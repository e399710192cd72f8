// Pure formatters for sizes, rates, counts, dates, durations and paths.
import type { Lang } from '../bridge/types';

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'] as const;

/** Decimal units (steps of 1,000); "0 B" for anything that is not a positive number. */
export function formatBytes(bytes: number, decimals = 1): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit += 1;
  }
  if (unit === 0) return `${Math.round(value)} B`;
  return `${value.toFixed(value < 100 ? decimals : 0)} ${UNITS[unit]}`;
}

export function formatRate(bytesPerSecond: number): string {
  return `${formatBytes(bytesPerSecond)}/s`;
}

/** A whole, non-negative number with the web view's own digit grouping. */
export function formatCount(value: number): string {
  const whole = Number.isFinite(value) ? Math.max(0, Math.round(value)) : 0;
  return new Intl.NumberFormat().format(whole);
}

/** The English noun for a count: `one` for exactly 1, else `many`. Chinese nouns have no plural. */
export function plural(count: number, one: string, many: string): string {
  return count === 1 ? one : many;
}

/**
 * The system's name and version as parts to show: the name is left out when
 * the version text already begins with it ("macOS 14.0 (23A344)"), and empty
 * parts are dropped.
 */
export function systemParts(name: string, version: string): string[] {
  const repeats = name !== '' && (version === name || version.startsWith(`${name} `));
  return (repeats ? [version] : [name, version]).filter((part) => part !== '');
}

/** Month, day, hour and minute in local time; text that is not a date comes back as is. */
export function formatDateTime(text: string, lang: Lang): string {
  const time = Date.parse(text);
  if (Number.isNaN(time)) return text;
  return new Date(time).toLocaleString(lang === 'zh' ? 'zh-CN' : 'en-US', {
    month: 'short',
    day: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

export function formatUptime(seconds: number, lang: Lang): string {
  const total = Number.isFinite(seconds) && seconds > 0 ? seconds : 0;
  const days = Math.floor(total / 86_400);
  const hours = Math.floor((total % 86_400) / 3_600);
  const minutes = Math.floor((total % 3_600) / 60);
  const zh = lang === 'zh';
  if (days > 0) return zh ? `${days} 天 ${hours} 小时` : `${days}d ${hours}h`;
  if (hours > 0) return zh ? `${hours} 小时 ${minutes} 分钟` : `${hours}h ${minutes}m`;
  return zh ? `${minutes} 分钟` : `${minutes}m`;
}

/** part / whole in percent, held within 0 to 100, unrounded; 0 when it has no meaning. */
export function percentOf(part: number, whole: number): number {
  if (!Number.isFinite(part) || !Number.isFinite(whole) || whole <= 0) return 0;
  return Math.min(100, Math.max(0, (part / whole) * 100));
}

const graphemeSegmenter: Intl.Segmenter | null =
  typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function'
    ? new Intl.Segmenter(undefined, { granularity: 'grapheme' })
    : null;

/** The text split into user-perceived characters (code points where the platform has no segmenter). */
function graphemes(text: string): string[] {
  if (!graphemeSegmenter) return Array.from(text);
  return Array.from(graphemeSegmenter.segment(text), (part) => part.segment);
}

/**
 * Shortens a text to `limit` characters by cutting out its middle. Characters
 * are user-perceived ones, so a surrogate pair or a letter with its combining
 * marks is never split.
 */
export function ellipsizeMiddle(text: string, limit = 48): string {
  if (text.length <= limit) return text;
  const chars = graphemes(text);
  if (chars.length <= limit) return text;
  const head = Math.max(8, Math.floor(limit * 0.35));
  const tail = Math.max(10, limit - head - 1);
  if (head + 1 + tail >= chars.length) return text;
  return `${chars.slice(0, head).join('')}…${chars.slice(chars.length - tail).join('')}`;
}

/**
 * The last piece of a path split at "/", the only separator of these paths ("\"
 * is a character of a name); a path without pieces comes back as is.
 */
export function baseName(path: string): string {
  const pieces = path.split('/').filter((piece) => piece.length > 0);
  return pieces.length > 0 ? (pieces[pieces.length - 1] as string) : path;
}
