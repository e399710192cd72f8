// Texts of lock reasons and job phases (from the one table), deletion skip reasons and undo notes in both languages.
import { CATEGORY_META, isCategoryId } from './categories';
import type { CategoryId, LockReasonId, MessageCode } from './ids';
import { LOCK_REASON_IDS, MESSAGE_CODES } from './ids';
import { MESSAGE_FORMS } from './messages.gen';
import { messageText, type Message } from './messages';

type Pair = { en: string; zh: string };
type Translate = (en: string, zh: string) => string;

/** A text of the one table by its code, in both languages. */
function pairOf(code: string): Pair {
  const form = MESSAGE_FORMS[code as MessageCode];
  return { en: form.en, zh: form.zh };
}

/** The name of each lock reason, from the table's "lock-" codes. */
export const LOCK_TEXTS: Record<LockReasonId, Pair> = Object.fromEntries(
  LOCK_REASON_IDS.map((id) => [id, pairOf(`lock-${id}`)]),
) as Record<LockReasonId, Pair>;

/** The text beside a locked item; empty when it has no lock or an unknown one. */
export function lockReasonText(lock: string | null | undefined, t: Translate): string {
  if (!lock || !Object.prototype.hasOwnProperty.call(LOCK_TEXTS, lock)) return '';
  const pair = LOCK_TEXTS[lock as LockReasonId];
  return t(pair.en, pair.zh);
}

/** The title of each job phase, from the table's "phase-" codes. */
export const PHASE_TEXTS: Record<string, Pair> = Object.fromEntries(
  MESSAGE_CODES.filter((code) => code.startsWith('phase-')).map((code) => [code.slice('phase-'.length), pairOf(code)]),
);

/** The title of a job phase; null for a phase the table does not hold. */
export function phaseTitle(phase: string | null | undefined, t: Translate): string | null {
  if (!phase || !Object.prototype.hasOwnProperty.call(PHASE_TEXTS, phase)) return null;
  const pair = PHASE_TEXTS[phase] as Pair;
  return t(pair.en, pair.zh);
}

/**
 * The reason a deletion skipped an item, for people: by its code (the item
 * it went with or stayed in), else by the message that came with it; a
 * reason that came without either (an undo's) is shown as it came.
 */
export function skipReasonText(
  skip: { reason: string; code?: string; subject?: string; reasonCode?: Message | null },
  t: Translate,
): string {
  const subject = skip.subject ?? '';
  if (subject !== '' && (skip.code === 'removed-with' || skip.code === 'holder-kept')) {
    return messageText({ code: skip.code, args: [subject] }, t);
  }
  return skip.reasonCode ? messageText(skip.reasonCode, t) : skip.reason;
}

/**
 * The notes that say why a lock's own text cannot: what the item holds that is
 * protected is unknown, or no one's rights would let it go (a read-only volume).
 */
const UNKNOWN_PROTECTION = new Set(['settings-unknown', 'git-unanswered', 'denied-read-only-volume']);

/**
 * Why a locked item is locked, one reason: the note that says what it holds
 * that is protected is unknown (the settings file could not be read, git
 * could not answer), else the lock's own text.
 */
export function lockedItemText(lock: string | null | undefined, notes: readonly Message[] | undefined, t: Translate): string {
  if (!lock) return '';
  const unknown = (notes ?? []).find((note) => UNKNOWN_PROTECTION.has(note.code));
  return unknown ? messageText(unknown, t) : lockReasonText(lock, t);
}

/** The end of the native warning about a settings file that could not be read; the page says it in the user's language. */
export const SETTINGS_UNREAD_TAIL = ' (not used: every cleanup item stays locked until the file is fixed or moved away)';

/** What a key of the settings file must hold, by the code the core sends with "bad-value" (and the largest value of "count-to"). */
const SETTINGS_VALUE_KINDS: Record<string, (largest: string) => string> = {
  // A value written in Latin letters stands one space apart from the Chinese before it.
  'delete-mode': () => ' "trash" 或 "permanent"',
  strings: () => '字符串数组',
  count: () => '不小于 0 的整数',
  'count-to': (largest) => ` 0 到 ${largest} 之间的整数`,
  flag: () => ' true 或 false',
  text: () => '字符串',
};

/**
 * Why the settings file could not be read, in Chinese, by the code the core
 * sends beside its warning (`errorCodes`, the file first among the values);
 * null for a code the page does not know. A system's text is quoted as it
 * came; the TOML reader's own English text is left out.
 */
export function settingsUnreadZh(code: string, args: readonly string[]): string | null {
  const [first = '', second = '', third = ''] = args.slice(1);
  switch (code) {
    case 'too-large':
      return `文件大于 ${first} 字节`;
    case 'link':
      return '它是符号链接，Palvo 不会经由链接读取设置';
    case 'not-regular':
      return '它不是普通文件';
    case 'denied':
      return '没有读取该文件的权限';
    case 'system':
      return `系统无法读取该文件：“${first}”`;
    case 'not-utf8':
      return '文件不是有效的 UTF-8 文本';
    case 'syntax':
      return first && second ? `第 ${first} 行第 ${second} 列有 TOML 语法错误` : 'TOML 语法错误';
    case 'bad-value': {
      const kind = Object.prototype.hasOwnProperty.call(SETTINGS_VALUE_KINDS, second) ? SETTINGS_VALUE_KINDS[second] : undefined;
      return kind ? `键 ${first} 的值无效：应为${kind(third)}` : `键 ${first} 的值无效`;
    }
  }
  return null;
}

/** The codes the core sends with an entry that protects nothing (`whitelistWarnings`); the table holds the window's words. */
const WHITELIST_WARNINGS: ReadonlySet<string> = new Set(['entry-relative', 'entry-dot-dot', 'entry-invalid']);

/** Why a protected location protects nothing, for people; a code the page does not know gives a general text. */
export function whitelistWarningText(code: string, t: Translate): string {
  // The window's sentence stands beside the entry and names no value of it.
  return WHITELIST_WARNINGS.has(code) ? messageText({ code, args: [] }, t) : t('This entry protects nothing.', '此条目不保护任何内容。');
}

/**
 * The titles the core records for its removal runs, by the exact label it
 * writes: the English is the label without the product's prefix.
 */
const RUN_TITLES: Record<string, Pair> = {
  'Palvo · Cleanup': { en: 'Cleanup', zh: '清理' },
  'Palvo · Deep Clean': { en: 'Deep Clean', zh: '深度清理' },
  'palvo uninstall': { en: 'palvo uninstall', zh: '卸载应用' },
};

const PRODUCT_PREFIX = 'Palvo · ';

/** A recorded run's title for people: a label the page knows is translated, another shown as it came (without the product's prefix); the general title when nothing is left. */
export function runTitleText(command: string, t: Translate): string {
  const known = Object.prototype.hasOwnProperty.call(RUN_TITLES, command) ? (RUN_TITLES[command] as Pair) : undefined;
  if (known) return t(known.en, known.zh);
  const title = command.startsWith(PRODUCT_PREFIX) ? command.slice(PRODUCT_PREFIX.length) : command;
  return title === '' ? t('Cleanup', '清理') : title;
}

/** The core's short category keys ("caches", ...) with the categories they name. */
const CATEGORY_KEYS: Record<string, CategoryId> = {
  system: 'system-junk',
  caches: 'app-caches',
  browsers: 'browser-caches',
  logs: 'logs',
  developer: 'developer',
  projects: 'project-artifacts',
  trash: 'trash',
  languages: 'language-packs',
  leftovers: 'leftovers',
};

const ITEM_KINDS: Record<string, Pair> = {
  path: { en: 'path', zh: '路径' },
  contents: { en: 'contents', zh: '文件夹内容' },
  file: { en: 'file', zh: '文件' },
};

/**
 * What a recorded entry was, for people: its category's name by the short
 * key the core records, else its kind; an unknown key or kind is shown as it came.
 */
export function entryKindText(category: string | null, kind: string, t: Translate): string {
  if (category) {
    const id = Object.prototype.hasOwnProperty.call(CATEGORY_KEYS, category) ? CATEGORY_KEYS[category] : isCategoryId(category) ? category : undefined;
    return id ? t(CATEGORY_META[id].name.en, CATEGORY_META[id].name.zh) : category;
  }
  const known = Object.prototype.hasOwnProperty.call(ITEM_KINDS, kind) ? (ITEM_KINDS[kind] as Pair) : undefined;
  return known ? t(known.en, known.zh) : kind;
}
