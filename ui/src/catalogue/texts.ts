// Texts of lock reasons, job phases, deletion skip reasons and undo notes in both languages.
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

const LEFT_IN_TRASH = 'put back, but a copy remains in the Trash at ';

/**
 * What an undo says of an item it put back leaving a copy behind ("put back,
 * but a copy remains in the Trash at {place}: {why}"), for people; another
 * text is shown as it comes.
 */
export function undoWarningText(text: string, t: Translate, bin: string): string {
  if (!text.startsWith(LEFT_IN_TRASH)) return text;
  const rest = text.slice(LEFT_IN_TRASH.length);
  return t(`Put back, but a copy remains in the ${bin} at ${rest}`, `已放回，但${bin}中仍留有一份副本：${rest}`);
}
