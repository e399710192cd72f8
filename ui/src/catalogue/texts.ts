// Texts of lock reasons, job phases and deletion skip reasons in both languages.
import type { LockReasonId } from './ids';

type Pair = { en: string; zh: string };
type Translate = (en: string, zh: string) => string;

export const LOCK_TEXTS: Record<LockReasonId, Pair> = {
  'app-running': { en: 'App is running', zh: '应用正在运行' },
  'shared-with-other-install': { en: 'Shared with another install', zh: '与其他安装共用' },
  whitelisted: { en: 'Protected by you', zh: '已加入保护名单' },
  'not-owned': { en: 'Needs administrator rights', zh: '需要管理员权限' },
  protected: { en: 'Protected by the safety policy', zh: '受安全策略保护' },
};

/** The text beside a locked item; empty when it has no lock or an unknown one. */
export function lockReasonText(lock: string | null | undefined, t: Translate): string {
  if (!lock || !Object.prototype.hasOwnProperty.call(LOCK_TEXTS, lock)) return '';
  const pair = LOCK_TEXTS[lock as LockReasonId];
  return t(pair.en, pair.zh);
}

export const PHASE_TEXTS: Record<string, Pair> = {
  match: { en: 'Finding candidates', zh: '正在查找可清理项目' },
  measure: { en: 'Measuring sizes', zh: '正在计算大小' },
  purge: { en: 'Searching for build artefacts', zh: '正在查找构建产物' },
  verify: { en: 'Checking Git and file ages', zh: '正在核对 Git 与文件年龄' },
  delete: { en: 'Removing approved items', zh: '正在删除已确认项目' },
  apps: { en: 'Reading installed applications', zh: '正在读取已安装应用' },
  plan: { en: 'Finding application leftovers', zh: '正在查找应用残留' },
  storage: { en: 'Measuring folders', zh: '正在测量文件夹' },
  files: { en: 'Finding the largest files', zh: '正在查找大文件' },
  orphans: { en: 'Finding unused leftovers', zh: '正在查找孤立残留' },
};

/** The title of a job phase; null for a phase the table does not hold. */
export function phaseTitle(phase: string | null | undefined, t: Translate): string | null {
  if (!phase || !Object.prototype.hasOwnProperty.call(PHASE_TEXTS, phase)) return null;
  const pair = PHASE_TEXTS[phase] as Pair;
  return t(pair.en, pair.zh);
}

const LOCKED_INSIDE = 'contains a locked item: ';

/**
 * The reason a deletion skipped an item, for people. The deletion's own
 * "contains a locked item: {path}" gets its translation; other reasons (the
 * safety policy's texts) are shown as they come.
 */
export function skipReasonText(reason: string, t: Translate): string {
  if (reason.startsWith(LOCKED_INSIDE)) {
    const inner = reason.slice(LOCKED_INSIDE.length);
    return t(`Contains a locked item: ${inner}`, `包含已锁定的项目：${inner}`);
  }
  return reason;
}

/**
 * Lock notes the core writes when it cannot tell what an item holds that is
 * protected, by their fixed English start: the settings file could not be
 * read, or git could not answer for the item's repository.
 */
export const UNKNOWN_PROTECTION_TEXTS: ReadonlyArray<{ start: string; text: Pair }> = [
  {
    start: 'settings could not be read',
    text: { en: 'Locked: the settings file could not be read', zh: '已锁定：无法读取设置文件' },
  },
  {
    start: 'git could not check this folder',
    text: { en: 'Locked: Git could not check this folder', zh: '已锁定：Git 无法检查此文件夹' },
  },
];

/** The text beside a locked item: why it is locked when its note says protection is unknown, else the lock's text. */
export function lockedItemText(lock: string | null | undefined, note: string | null | undefined, t: Translate): string {
  if (!lock) return '';
  const unknown = note ? UNKNOWN_PROTECTION_TEXTS.find((entry) => note.startsWith(entry.start)) : undefined;
  return unknown ? t(unknown.text.en, unknown.text.zh) : lockReasonText(lock, t);
}

const NOT_SAVED = 'Settings were not saved: ';
const NOT_READ = ' could not be read (';

/**
 * A settings change refused because the settings file could not be read, for
 * people: the native "Settings were not saved: {path} could not be read
 * ({reason}). …" gets its translation; other texts are shown as they come.
 */
export function settingsRefusalText(text: string, t: Translate): string {
  const cut = text.indexOf(NOT_READ);
  if (!text.startsWith(NOT_SAVED) || cut < 0) return text;
  const file = text.slice(NOT_SAVED.length, cut);
  return t(text, `设置未保存：无法读取 ${file}，该文件未被改写。请修复该文件或将其移走，然后重试。`);
}

/** The end of the native warning about a settings file that could not be read; the page says it in the user's language. */
export const SETTINGS_UNREAD_TAIL = ' (not used: every cleanup item stays locked until the file is fixed or moved away)';
