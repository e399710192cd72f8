// Texts of lock reasons, job phases, deletion skip reasons and undo notes in both languages.
import { CATEGORY_META, isCategoryId } from './categories';
import type { CategoryId, LockReasonId } from './ids';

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
export function skipReasonText(reason: string, t: Translate, code?: string, subject?: string): string {
  if (code && subject) {
    switch (code) {
      case 'removed-with':
        return t(`Removed with ${subject}`, `已随 ${subject} 一起移除`);
      case 'holder-kept':
        return t(`Inside ${subject}, which was not removed`, `位于 ${subject} 内，该项未被移除`);
      case 'holds-locked':
        return t(`Contains a locked item: ${subject}`, `包含已锁定的项目：${subject}`);
      case 'holds-kept':
        return t(`Contains an item you kept: ${subject}`, `包含您保留的项目：${subject}`);
      case 'folder-keeps':
        return t(`${subject} does not let you remove it`, `${subject} 不允许您移除此项`);
    }
  }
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

/** Why a protected location protects nothing, by the code the core sends with the entry (`whitelistWarnings`). */
const WHITELIST_WARNINGS: Record<string, Pair> = {
  'entry-relative': {
    en: 'Not a full path, so it protects nothing: start it with / or ~.',
    zh: '这不是完整路径，因此不保护任何内容：请以 / 或 ~ 开头。',
  },
  'entry-invalid': {
    en: 'Not a valid pattern, so it protects nothing: check its brackets and backslashes.',
    zh: '这不是有效的匹配模式，因此不保护任何内容：请检查其中的方括号和反斜杠。',
  },
};

/** Why a protected location protects nothing, for people; a code the page does not know gives a general text. */
export function whitelistWarningText(code: string, t: Translate): string {
  const known = Object.prototype.hasOwnProperty.call(WHITELIST_WARNINGS, code) ? (WHITELIST_WARNINGS[code] as Pair) : undefined;
  return known ? t(known.en, known.zh) : t('This entry protects nothing.', '此条目不保护任何内容。');
}

/**
 * The core's notes, plan warnings and refusals that the page knows, by the
 * code the native side sends beside the text (`noteCode`, `warningCodes`),
 * with the form of the English text for records that carry no code (a
 * compound note, a refusal message). Values keep the core's writing.
 */
const TEXT_FORMS: { code: string; pattern: RegExp; zh: (v: string[]) => string }[] = [
  { code: 'files-folders', pattern: /^([\d,]+) files? · ([\d,]+) folders?$/, zh: (v) => `${v[0]} 个文件 · ${v[1]} 个文件夹` },
  { code: 'files', pattern: /^([\d,]+) files?$/, zh: (v) => `${v[0]} 个文件` },
  { code: 'unreadable', pattern: /^([\d,]+) entries unreadable$/, zh: (v) => `${v[0]} 个条目无法读取` },
  { code: 'git-ignored', pattern: /^git-ignored build output$/, zh: () => '被 git 忽略的构建产物' },
  { code: 'git-untracked', pattern: /^untracked by git$/, zh: () => '未被 git 跟踪' },
  { code: 'git-tracked', pattern: /^tracked by git — turn on Force mode to delete anyway$/, zh: () => '已被 git 跟踪，需开启强制选项才能删除' },
  { code: 'age-unknown', pattern: /^age unknown$/, zh: () => '无法得知修改时间' },
  { code: 'no-git-age', pattern: /^no git repo · (\d+) days old$/, zh: (v) => `不在 git 仓库中 · ${v[0]} 天前` },
  { code: 'no-git-young', pattern: /^no git repo and only (\d+) days old — turn on Force mode$/, zh: (v) => `不在 git 仓库中，且仅 ${v[0]} 天前修改，需开启强制选项` },
  { code: 'active-build', pattern: /^modified (\d+) days ago — an active build$/, zh: (v) => `${v[0]} 天前修改，仍在使用的构建` },
  { code: 'not-owned', pattern: /^owned by another user$/, zh: () => '属于其他用户' },
  { code: 'own-folders', pattern: /^holds Palvo's own settings and history$/, zh: () => '存放着 Palvo 自己的设置和历史记录' },
  { code: 'outside-home', pattern: /^outside your home folder — system locations need administrator rights$/, zh: () => '位于您的主文件夹之外，系统位置需要管理员权限' },
  { code: 'orphan', pattern: /^app no longer installed — verify before deleting$/, zh: () => '应用已不再安装，删除前请核实' },
  { code: 'container-documents', pattern: /^sandboxed container — may hold saved documents$/, zh: () => '沙盒容器，可能保存有文档' },
  { code: 'support-documents', pattern: /^application support — may hold saved documents$/, zh: () => '应用支持文件，可能保存有文档' },
  { code: 'matched-bundle-id', pattern: /^matched by bundle id$/, zh: () => '按 bundle id 匹配' },
  { code: 'matched-name', pattern: /^matched by name$/, zh: () => '按名称匹配' },
  { code: 'system-app', pattern: /^this app ships with macOS \(SIP-protected\) — palvo will refuse to delete it$/, zh: () => '此应用随 macOS 提供（受系统完整性保护），Palvo 会拒绝删除它' },
  { code: 'sibling-install', pattern: /^another copy of this bundle id is installed; shared preference files stay behind$/, zh: () => '已安装同一 bundle id 的另一个副本，共用的偏好设置文件将保留' },
  { code: 'no-search-folder', pattern: /^none of the folders to search exists — choose folders that exist$/, zh: () => '要搜索的目录都不存在，请选择存在的目录' },
  { code: 'search-folder-skipped', pattern: /^(.+) is not a folder that exists — not searched$/, zh: (v) => `${v[0]} 不是存在的目录，未搜索` },
  { code: 'read-incomplete', pattern: /^could not read all of (.+): (.*)$/, zh: (v) => `无法读取 ${v[0]} 的全部内容：${v[1]}` },
  { code: 'folder-budget', pattern: /^stopped after (\d+) folders — search fewer or smaller folders to see the rest$/, zh: (v) => `已在检查 ${v[0]} 个目录后停止，请搜索更少或更小的目录以查看其余部分` },
  // The core's failure when a scan has nowhere to search.
  { code: 'nothing-to-do', pattern: /^nothing to do$/, zh: () => '没有可执行的操作' },
  { code: 'app-running', pattern: /^(.+) is running — quit it before uninstalling$/, zh: (v) => `${v[0]} 正在运行，请先退出再卸载` },
  { code: 'may-hold-documents', pattern: /^(.+) may contain documents you created$/, zh: (v) => `${v[0]} 可能包含您创建的文档` },
  { code: 'folder-keeps', pattern: /^(.+) does not let you remove it$/, zh: (v) => `${v[0]} 不允许您移除此项` },
  { code: 'running', pattern: /^(.+) is running$/, zh: (v) => `${v[0]} 正在运行` },
  { code: 'protect-full-path', pattern: /^Protect a full path: it starts with \/ or ~, such as ~\/Documents\.$/, zh: () => '请填写完整路径：以 / 或 ~ 开头，例如 ~/Documents。' },
  { code: 'protect-empty', pattern: /^Choose a path to protect\.$/, zh: () => '请选择要保护的路径。' },
  {
    code: 'permission-denied',
    pattern: /^permission denied for (.+) — Palvo may need Full Disk Access \(see Settings\), or it belongs to another user$/,
    zh: (v) => `无权访问 ${v[0]}：Palvo 可能需要完全磁盘访问权限（见“设置”），或它属于其他用户`,
  },
  // A failure to save the settings, with the failure's own text translated when the page knows it.
  { code: 'settings-not-written', pattern: /^Could not save settings: (.+)$/, zh: (v) => `无法保存设置：${translateNote(v[0] as string) ?? v[0]}` },
  // Where an application was found, as a bundle's plan note begins ("Applications · 2.4.1").
  { code: 'app-source', pattern: /^(Applications|User Applications|macOS Apps)$/, zh: (v) => (APP_SOURCES[v[0] as string] as Pair).zh },
];

/**
 * The places the core lists applications from, by the label it gives them;
 * the other places are named after the product that keeps them.
 */
const APP_SOURCES: Record<string, Pair> = {
  Applications: { en: 'Applications', zh: '应用程序' },
  'User Applications': { en: 'User Applications', zh: '用户应用程序' },
  'macOS Apps': { en: 'macOS Apps', zh: 'macOS 应用' },
};

/** Where an application was found, for people: a place the page knows is translated, another shown as it came. */
export function appSourceText(source: string, t: Translate): string {
  const known = Object.prototype.hasOwnProperty.call(APP_SOURCES, source) ? (APP_SOURCES[source] as Pair) : undefined;
  return known ? t(known.en, known.zh) : source;
}

/** A core text with its code, when it came with one. */
export interface CoreText {
  note: string | null;
  noteCode?: string | null;
  noteArgs?: string[];
}

/** A message of the core (a plan warning, a refusal) for people, translated when the page knows its form. */
export function messageText(text: string, t: Translate): string {
  return noteText({ note: text }, t);
}

/**
 * A core row note (or warning) for people: in Chinese, by its code when it
 * came with one, else each part the page knows by its form is translated (a
 * compound note joined by " · " too); any other text is shown as it came.
 */
export function noteText(item: CoreText, t: Translate): string {
  const note = item.note ?? '';
  const form = item.noteCode ? TEXT_FORMS.find((entry) => entry.code === item.noteCode) : undefined;
  if (form) return t(note, form.zh(item.noteArgs ?? []));
  const zh = translateNote(note) ?? note.split(' · ').map((part) => translateNote(part) ?? part).join(' · ');
  return t(note, zh);
}

function translateNote(text: string): string | null {
  for (const form of TEXT_FORMS) {
    const match = text.match(form.pattern);
    if (match) return form.zh(match.slice(1));
  }
  return null;
}

const LEFT_IN_TRASH = 'put back, but a copy remains in the Trash at ';
/** An undo whose marks the history file could not take: the file, then the system's reason. */
export const NOT_RECORDED = 'put back, but the history could not record it: ';

/**
 * What an undo says of an item it put back leaving a copy behind ("put back,
 * but a copy remains in the Trash at {place}: {why}"), or of its history file
 * when that could not record it, for people; another text is shown as it comes.
 */
export function undoWarningText(text: string, t: Translate, bin: string): string {
  if (text.startsWith(NOT_RECORDED)) return t('Put back, but History could not record it.', '已放回，但历史记录未能记下这次还原。');
  if (!text.startsWith(LEFT_IN_TRASH)) return text;
  const rest = text.slice(LEFT_IN_TRASH.length);
  return t(`Put back, but a copy remains in the ${bin} at ${rest}`, `已放回，但${bin}中仍留有一份副本：${rest}`);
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
 * What a recorded entry was, for people: its category by the short key the
 * core records (in English the key as it came), else its kind; an unknown
 * key or kind is shown as it came.
 */
export function entryKindText(category: string | null, kind: string, t: Translate): string {
  if (category) {
    const id = Object.prototype.hasOwnProperty.call(CATEGORY_KEYS, category) ? CATEGORY_KEYS[category] : isCategoryId(category) ? category : undefined;
    return id ? t(category, CATEGORY_META[id].name.zh) : category;
  }
  const known = Object.prototype.hasOwnProperty.call(ITEM_KINDS, kind) ? (ITEM_KINDS[kind] as Pair) : undefined;
  return known ? t(known.en, known.zh) : kind;
}
