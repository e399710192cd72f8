// The one table of what the native side tells people: each code it sends
// (ids.json "messages", checked against the core's own table) with its
// English and Chinese. A value that is a program's own words (git's, curl's,
// the system's) is never part of the sentence: it is the message's detail,
// shown under it or as its tooltip.
import type { MessageCode } from './ids';
import { MESSAGE_CODES } from './ids';
import { formatBytes } from '../format/format';

/** A message of the native side: its code and the values put into it. */
export interface Message {
  code: string;
  args: string[];
}

type Translate = (en: string, zh: string) => string;
type Said = { en: string; zh: string; detail: string | null };

interface Entry {
  /** The sentence; `inner` is the nested message's sentence in the same language. */
  en: (v: string[], inner: string) => string;
  zh: (v: string[], inner: string) => string;
  /** The value that is a program's own words: the detail, not the sentence. */
  detail?: number;
  /** The value from which a message of its own starts (its code, then its values). */
  nested?: number;
  /** The sentence without its path (value 0), for a message around it that has named that path already. */
  brief?: { en: (v: string[], inner: string) => string; zh: (v: string[], inner: string) => string };
  /** Its value 0 is a path, which the nested message says in brief when that message is of the same path. */
  namesPath?: true;
}

/**
 * The places the core lists applications from, by the label it gives them;
 * the other places are named after the product that keeps them.
 */
const APP_SOURCES: Record<string, { en: string; zh: string }> = {
  Applications: { en: 'Applications', zh: '应用程序' },
  'User Applications': { en: 'User Applications', zh: '用户应用程序' },
  'macOS Apps': { en: 'macOS Apps', zh: 'macOS 应用' },
};

function source(name: string | undefined, lang: 'en' | 'zh'): string {
  const known = name !== undefined && Object.prototype.hasOwnProperty.call(APP_SOURCES, name) ? APP_SOURCES[name] : undefined;
  return known ? known[lang] : (name ?? '');
}

/** Where an application was found, for people: a place the page knows is translated, another shown as it came. */
export function appSourceText(name: string, t: Translate): string {
  return t(source(name, 'en'), source(name, 'zh'));
}

const plural = (count: string | undefined, one: string, other: string) => (count === '1' ? one : other);
/** A count of bytes the core sends as digits, in the page's own units. */
const size = (bytes: string | undefined) => formatBytes(Number(bytes ?? 0));

// To add a message: its code in the core's table (core/message.cpp) and in
// ids.json, and one entry here.
export const MESSAGES: Record<MessageCode, Entry> = {
  files: { en: (v) => `${v[0]} ${plural(v[0], 'file', 'files')}`, zh: (v) => `${v[0]} 个文件` },
  'files-folders': {
    en: (v) => `${v[0]} ${plural(v[0], 'file', 'files')} · ${v[1]} ${plural(v[1], 'folder', 'folders')}`,
    zh: (v) => `${v[0]} 个文件 · ${v[1]} 个文件夹`,
  },
  unreadable: { en: (v) => `${v[0]} entries unreadable`, zh: (v) => `${v[0]} 个条目无法读取` },
  running: { en: (v) => `${v[0]} is running`, zh: (v) => `${v[0]} 正在运行` },
  whitelisted: { en: () => 'Protected by you', zh: () => '已加入保护名单' },
  'off-by-default': { en: () => 'off by default', zh: () => '默认不勾选' },
  review: { en: () => 'review before deleting', zh: () => '删除前请检查' },
  orphan: { en: () => 'app no longer installed — verify before deleting', zh: () => '应用已不再安装，删除前请核实' },
  'not-owned': { en: () => 'owned by another user', zh: () => '属于其他用户' },
  'outside-home': {
    en: () => 'outside your home folder — system locations need administrator rights',
    zh: () => '位于您的主文件夹之外，系统位置需要管理员权限',
  },
  'whitelist-too-large': {
    en: (v) => `too large to search for protected entries (${v[0]})`,
    zh: (v) => `文件夹过大，无法在其中查找受保护的项目（${v[0]}）`,
  },
  'whitelist-unsearchable': {
    en: (v) => `could not search ${v[0]} for protected entries (${v[1]})`,
    zh: (v) => `无法在 ${v[0]} 中查找受保护的项目（${v[1]}）`,
  },
  'whitelist-inside': { en: (v) => `contains protected ${v[0]}`, zh: (v) => `包含受保护的 ${v[0]}` },
  'settings-unknown': { en: () => 'Locked: the settings file could not be read', zh: () => '已锁定：无法读取设置文件', detail: 1 },
  'protected-system': { en: () => 'protected system location', zh: () => '受保护的系统位置' },
  'protected-user-data': { en: () => 'protected user data folder', zh: () => '受保护的用户数据文件夹' },
  'volume-root': { en: () => 'volume root', zh: () => '宗卷的根目录' },
  'parent-reference': { en: () => 'path contains a ".." component', zh: () => '路径中含有 “..”' },
  'outside-anchors': { en: () => 'outside every declared cleanup anchor', zh: () => '不在任何允许清理的位置之内' },
  'symlink-target': { en: () => 'target is a symbolic link', zh: () => '目标是符号链接' },
  'parent-symlink': { en: (v) => `parent resolves through a symlink to ${v[0]}`, zh: (v) => `上级文件夹经由符号链接指向 ${v[0]}` },
  'own-folders': { en: () => "holds Palvo's own settings and history", zh: () => '存放着 Palvo 自己的设置和历史记录' },
  'folder-keeps': { en: (v) => `${v[0]} does not let you remove it`, zh: (v) => `${v[0]} 不允许您移除此项` },
  project: { en: (v) => v[0] ?? '', zh: (v) => v[0] ?? '' },
  'git-ignored': { en: () => 'git-ignored build output', zh: () => '被 git 忽略的构建产物' },
  'git-tracked': {
    en: () => 'tracked by git — turn on Force mode to delete anyway',
    zh: () => '已被 git 跟踪，需开启强制选项才能删除',
  },
  'git-untracked': { en: () => 'untracked by git', zh: () => '未被 git 跟踪' },
  'git-unanswered': { en: () => 'Locked: Git could not check this folder', zh: () => '已锁定：Git 无法检查此文件夹', detail: 0 },
  'age-unknown': { en: () => 'age unknown', zh: () => '无法得知修改时间' },
  'no-git-age': { en: (v) => `no git repo · ${v[0]} days old`, zh: (v) => `不在 git 仓库中 · ${v[0]} 天前` },
  'no-git-young': {
    en: (v) => `no git repo and only ${v[0]} days old — turn on Force mode`,
    zh: (v) => `不在 git 仓库中，且仅 ${v[0]} 天前修改，需开启强制选项`,
  },
  'active-build': { en: (v) => `modified ${v[0]} days ago — an active build`, zh: (v) => `${v[0]} 天前修改，仍在使用的构建` },
  'name-only': { en: () => 'name only, review before deleting', zh: () => '仅凭名称识别，删除前请检查' },
  'no-search-folder': {
    en: () => 'none of the folders to search exists — choose folders that exist',
    zh: () => '要搜索的文件夹都不存在，请选择存在的文件夹',
  },
  'search-folder-skipped': {
    en: (v) => `${v[0]} is not a folder that exists — not searched`,
    zh: (v) => `${v[0]} 不是存在的文件夹，未搜索`,
  },
  'read-incomplete': {
    en: (v) => `could not read all of ${v[0]}`,
    zh: (v) => `无法读取 ${v[0]} 的全部内容`,
    detail: 1,
  },
  'folder-budget-spent': {
    en: (v) => `stopped after ${v[0]} folders — search fewer or smaller folders to see the rest`,
    zh: (v) => `已在查看 ${v[0]} 个文件夹后停止，请搜索更少或更小的文件夹以查看其余部分`,
  },
  'app-source': { en: (v) => source(v[0], 'en'), zh: (v) => source(v[0], 'zh') },
  'app-source-version': { en: (v) => `${source(v[0], 'en')} · ${v[1]}`, zh: (v) => `${source(v[0], 'zh')} · ${v[1]}` },
  'system-application': { en: () => 'system application', zh: () => '系统应用' },
  'quit-first': { en: () => 'quit the app first', zh: () => '请先退出该应用' },
  'shared-install': { en: () => 'another install still uses this file', zh: () => '另一个安装仍在使用此文件' },
  'container-documents': { en: () => 'sandboxed container — may hold saved documents', zh: () => '沙盒容器，可能保存有文档' },
  'support-documents': { en: () => 'application support — may hold saved documents', zh: () => '应用支持文件，可能保存有文档' },
  'matched-bundle-id': { en: () => 'matched by bundle id', zh: () => '按应用标识符匹配' },
  'matched-name': { en: () => 'matched by name', zh: () => '按名称匹配' },
  'system-app': {
    en: () => 'this app ships with macOS (SIP-protected) — palvo will refuse to delete it',
    zh: () => '此应用随 macOS 提供（受系统完整性保护），Palvo 会拒绝删除它',
  },
  'sibling-install': {
    en: () => 'another copy of this bundle id is installed; shared preference files stay behind',
    zh: () => '已安装同一应用标识符的另一个副本，共用的偏好设置文件将保留',
  },
  'app-running': { en: (v) => `${v[0]} is running — quit it before uninstalling`, zh: (v) => `${v[0]} 正在运行，请先退出再卸载` },
  'may-hold-documents': { en: (v) => `${v[0]} may contain documents you created`, zh: (v) => `${v[0]} 可能包含您创建的文档` },
  'io-error': {
    en: (v) => `Could not access ${v[0]}`,
    zh: (v) => `无法访问 ${v[0]}`,
    detail: 1,
    brief: { en: () => 'Could not access it', zh: () => '无法访问' },
  },
  'permission-denied': {
    en: (v) => `permission denied for ${v[0]} — Palvo may need Full Disk Access (see Settings), or it belongs to another user`,
    zh: (v) => `无权访问 ${v[0]}：Palvo 可能需要完全磁盘访问权限（见“设置”），或它属于其他用户`,
    brief: {
      en: () => 'permission denied — Palvo may need Full Disk Access (see Settings), or it belongs to another user',
      zh: () => '无权访问：Palvo 可能需要完全磁盘访问权限（见“设置”），或它属于其他用户',
    },
  },
  'refused-path': {
    en: (v, inner) => `Refused by the safety policy: ${v[0]} (${inner})`,
    zh: (v, inner) => `安全策略拒绝了 ${v[0]}（${inner}）`,
    nested: 1,
    brief: { en: (_v, inner) => `Refused by the safety policy (${inner})`, zh: (_v, inner) => `被安全策略拒绝（${inner}）` },
  },
  'nothing-to-do': { en: () => 'Nothing to do', zh: () => '没有可执行的操作' },
  cancelled: { en: () => 'Operation cancelled', zh: () => '操作已取消' },
  failed: { en: (v) => v[0] ?? '', zh: () => '操作失败', detail: 0 },
  'item-failed': { en: (v, inner) => `${v[0]}: ${inner}`, zh: (v, inner) => `${v[0]}：${inner}`, nested: 1, namesPath: true },
  'removed-with': { en: (v) => `Removed with ${v[0]}`, zh: (v) => `已随 ${v[0]} 一起移除` },
  'holder-kept': { en: (v) => `Inside ${v[0]}, which was not removed`, zh: (v) => `位于 ${v[0]} 内，该项未被移除` },
  'holds-locked': { en: (v) => `Contains a locked item: ${v[0]}`, zh: (v) => `包含已锁定的项目：${v[0]}` },
  'holds-kept': { en: (v) => `Contains an item you kept: ${v[0]}`, zh: (v) => `包含您保留的项目：${v[0]}` },
  'run-cancelled': { en: () => 'Cancelled — the items already removed stay removed', zh: () => '已取消，已移除的项目不会恢复' },
  'history-not-written': { en: (_v, inner) => `Could not write the history: ${inner}`, zh: (_v, inner) => `无法写入历史记录：${inner}`, nested: 0 },
  'protect-empty': { en: () => 'Choose a path to protect.', zh: () => '请选择要保护的路径。' },
  'protect-full-path': {
    en: () => 'Protect a full path: it starts with / or ~, such as ~/Documents.',
    zh: () => '请填写完整路径：以 / 或 ~ 开头，例如 ~/Documents。',
  },
  'settings-not-saved': {
    en: (v) => `Settings were not saved: ${v[0]} could not be read. Nothing was written over it; fix the file or move it away, then try again.`,
    zh: (v) => `设置未保存：无法读取 ${v[0]}，该文件未被改写。请修复该文件或将其移走，然后重试。`,
    detail: 1,
  },
  'settings-not-written': { en: (_v, inner) => `Could not save settings: ${inner}`, zh: (_v, inner) => `无法保存设置：${inner}`, nested: 0 },
  'update-unreachable': { en: () => 'Could not reach the update server.', zh: () => '无法连接更新服务器。', detail: 0 },
  'update-unsigned': { en: () => "The update's signature could not be verified.", zh: () => '无法验证更新的签名。', detail: 0 },
  'update-unreadable': { en: () => "The update's description could not be read.", zh: () => '无法读取更新说明。', detail: 0 },
  'update-check-cancelled': { en: () => 'The check for updates was cancelled.', zh: () => '已取消检查更新。' },
  'updater-unavailable': { en: () => 'The updater is unavailable; restart Palvo.', zh: () => '更新程序不可用，请重新启动 Palvo。' },
  'update-no-artifact': {
    en: (v) => `Release ${v[0]} has no download for this computer (${v[1]}).`,
    zh: (v) => `版本 ${v[0]} 没有适用于此电脑的安装包（${v[1]}）。`,
  },
  'scan-expired': { en: () => 'This scan has expired. Run it again.', zh: () => '此次扫描结果已过期，请重新扫描。' },
  'plan-expired': { en: () => 'This removal plan has expired. Build it again.', zh: () => '此卸载方案已过期，请重新生成。' },
  'app-gone': { en: () => 'That application is no longer installed.', zh: () => '该应用已不在已安装列表中。' },
  'no-longer-exists': { en: (v) => `${v[0]} no longer exists.`, zh: (v) => `${v[0]} 已不存在。` },
  'not-a-folder': { en: (v) => `${v[0]} is not a folder.`, zh: (v) => `${v[0]} 不是文件夹。` },
  'reveal-failed': { en: (v) => `${v[0]} could not be shown.`, zh: (v) => `无法显示 ${v[0]}。`, detail: 1 },
  'stop-itself': { en: () => 'Refused: this is Palvo itself', zh: () => '拒绝结束：这是 Palvo 自身' },
  'stop-first-process': { en: () => 'Refused: the first process of the machine', zh: () => '拒绝结束：这是系统的第一个进程' },
  'stop-own-child': {
    en: () => 'Refused: this process belongs to Palvo itself',
    zh: () => '拒绝结束：此进程属于 Palvo 自身（例如它的窗口页面）',
  },
  'stop-not-a-pid': { en: (v) => `Refused: ${v[0]} is not a process id`, zh: (v) => `拒绝结束：${v[0]} 不是进程号` },
  'stop-gone': { en: (v) => `Process ${v[0]} is no longer running`, zh: (v) => `进程 ${v[0]} 已不再运行` },
  'stop-renamed': {
    en: (v) => `Process ${v[0]} now has another name: “${v[1]}”, not “${v[2]}”`,
    zh: (v) => `进程 ${v[0]} 现在名为“${v[1]}”，而不是“${v[2]}”`,
  },
  'stop-failed': { en: () => 'The process could not be stopped.', zh: () => '无法结束该进程。', detail: 0 },
  // The undo of a history run: why an item stays where it is (said inside the
  // undo's toast, so they start in lower case), then what one put back left behind.
  'undo-already-restored': { en: () => 'already restored', zh: () => '此前已还原' },
  'undo-outside-trash': { en: () => 'not in the Trash', zh: () => '不在废纸篓中' },
  'undo-gone-from-trash': { en: () => 'no longer in the Trash', zh: () => '已不在废纸篓中' },
  'undo-not-the-same-item': { en: () => 'the Trash holds another item under its name', zh: () => '废纸篓中同名的是另一个项目' },
  'undo-bad-path': { en: () => 'its recorded place is not a full path', zh: () => '记录的原位置不是完整路径' },
  'undo-place-taken': { en: () => 'something else is at its place', zh: () => '原位置已有其他项目' },
  'undo-link-in-the-way': {
    en: () => 'a symbolic link stands where one of its folders was',
    zh: () => '其上级文件夹之一已被符号链接取代',
  },
  'undo-folder-not-made': { en: () => 'could not make its folder', zh: () => '无法创建其所在的文件夹', detail: 0 },
  'undo-not-moved': { en: () => 'could not move it back', zh: () => '无法将其移回原位置', detail: 0 },
  'undo-move-failed': { en: (_v, inner) => `could not move it back: ${inner}`, zh: (_v, inner) => `无法将其移回原位置：${inner}`, nested: 0 },
  'undo-copy-left': {
    en: (v, inner) => `Put back, but a copy remains in the Trash at ${v[0]}: ${inner}`,
    zh: (v, inner) => `已放回，但废纸篓中仍留有一份副本：${v[0]}（${inner}）`,
    nested: 1,
  },
  'undo-not-recorded': {
    en: () => 'Put back, but History could not record it.',
    zh: () => '已放回，但历史记录未能记下这次还原。',
    nested: 0,
  },
  // The warnings of an uninstall's preparation and follow-up.
  'app-still-running': { en: (v) => `${v[0]} is still running`, zh: (v) => `${v[0]} 仍在运行` },
  // The download's and the install's failures.
  'update-not-checked': { en: () => 'Run a check for updates first.', zh: () => '请先检查更新。' },
  'update-not-newer': {
    en: (v) => `Release ${v[0]} is not newer than this version (${v[1]}).`,
    zh: (v) => `版本 ${v[0]} 并不比当前版本（${v[1]}）新。`,
  },
  'update-no-file': {
    en: (v) => `Release ${v[0]} has no download for this computer.`,
    zh: (v) => `版本 ${v[0]} 没有适用于此电脑的安装包。`,
  },
  'update-not-installable': {
    en: (v) => `${v[0]} is neither a disk image (.dmg) nor a zip archive (.zip); Palvo installs only those.`,
    zh: (v) => `${v[0]} 既不是磁盘映像也不是压缩包，Palvo 只安装这两种文件。`,
  },
  'update-no-size': {
    en: (v) => `Release ${v[0]} does not give the size of its file.`,
    zh: (v) => `版本 ${v[0]} 未说明安装包的大小。`,
  },
  'update-no-room': {
    en: (v) => `There is not enough free space for the update: it needs ${size(v[0])}, and the volume of ${v[1]} has ${size(v[2])} free.`,
    zh: (v) => `磁盘空间不足，无法下载更新：需要 ${size(v[0])}，而 ${v[1]} 所在的卷只有 ${size(v[2])} 可用。`,
  },
  'update-room-unknown': { en: () => 'The free space for the update could not be measured.', zh: () => '无法确定可用于更新的磁盘空间。', detail: 0 },
  'update-already-downloading': {
    en: () => 'An update is already downloading. Wait until it has finished.',
    zh: () => '更新正在下载，请等待下载完成。',
  },
  'update-folder-link': {
    en: (v) => `The update folder ${v[0]} is a symbolic link. Remove it and try again.`,
    zh: (v) => `更新文件夹 ${v[0]} 是一个符号链接，请将其删除后重试。`,
  },
  'update-folder-not-folder': {
    en: (v) => `The update folder ${v[0]} is not a folder. Remove it and try again.`,
    zh: (v) => `更新文件夹 ${v[0]} 不是文件夹，请将其删除后重试。`,
  },
  'update-folder-foreign': {
    en: (v) => `The update folder ${v[0]} belongs to another user. Remove it and try again.`,
    zh: (v) => `更新文件夹 ${v[0]} 属于其他用户，请将其删除后重试。`,
  },
  'update-folder-failed': {
    en: (v) => `The update folder ${v[0]} could not be prepared.`,
    zh: (v) => `无法准备更新文件夹 ${v[0]}。`,
    detail: 1,
  },
  'update-download-failed': { en: () => 'The update could not be downloaded.', zh: () => '无法下载更新。', detail: 0 },
  'update-download-not-started': { en: () => 'The download could not be started.', zh: () => '无法开始下载。', detail: 0 },
  'update-download-stalled': { en: (v) => `The download stalled for ${v[0]} s.`, zh: (v) => `下载已停滞 ${v[0]} 秒。` },
  'update-download-exit': { en: (v) => `The download failed (exit ${v[0]}).`, zh: (v) => `下载失败（退出码 ${v[0]}）。` },
  'update-too-large': {
    en: (v) => `The download grew past ${size(v[0])} and was stopped.`,
    zh: (v) => `下载超过了 ${size(v[0])}，已停止。`,
  },
  'update-download-cancelled': { en: () => 'The download was cancelled.', zh: () => '已取消下载。' },
  'update-size-mismatch': {
    en: (v) => `Expected ${size(v[0])} but received ${size(v[1])}. The download was discarded.`,
    zh: (v) => `应收到 ${size(v[0])}，实际收到 ${size(v[1])}，已丢弃下载。`,
  },
  'update-digest-mismatch': {
    en: () => 'The downloaded file does not match its SHA256 digest. The download was discarded.',
    zh: () => '下载的文件与其校验值不符，已丢弃下载。',
  },
  'update-download-unreadable': { en: () => 'The downloaded update could not be read.', zh: () => '无法读取下载的更新。', detail: 0 },
  'update-not-marked': {
    en: () => 'The download could not be marked as coming from the internet, so it was discarded.',
    zh: () => '无法将下载标记为来自互联网，已丢弃下载。',
    detail: 0,
  },
  'update-nothing-downloaded': { en: () => 'Download and verify an update first.', zh: () => '请先下载并校验更新。' },
  'update-install-pending': {
    en: () => 'An update is already being installed; Palvo is about to restart.',
    zh: () => '更新正在安装，Palvo 即将重新启动。',
  },
  'update-changed': {
    en: () => 'The downloaded update has changed since it was verified. Download it again.',
    zh: () => '下载的更新在校验后已被改动，请重新下载。',
  },
  'update-cannot-replace': {
    en: (v) => `Palvo cannot replace itself in ${v[0]}. Open the downloaded installer to update by hand.`,
    zh: (v) => `Palvo 无法替换位于 ${v[0]} 的自身。请打开下载的安装包手动更新。`,
  },
  'update-not-opened': { en: () => 'The update could not be opened.', zh: () => '无法打开更新。', detail: 0 },
  'update-script-not-written': { en: () => 'The update could not be prepared for installing.', zh: () => '无法准备安装更新。', detail: 0 },
  'update-not-started': { en: () => 'The updater could not be started.', zh: () => '无法启动更新程序。', detail: 0 },
  'update-install-failed': { en: () => 'The update could not be installed.', zh: () => '无法安装更新。', detail: 0 },
  // A run's record and the Trash it moves to.
  'undo-run-going': {
    en: () => 'This cleanup is still running; it can be restored once it has ended.',
    zh: () => '这次清理仍在进行，结束后才能还原。',
  },
  'undo-leftover-at-place': {
    en: () => 'what stayed of it at its place when it went to the Trash is still there',
    zh: () => '移入废纸篓时原位置留下的部分仍在那里',
  },
  'history-not-started': {
    en: (_v, inner) => `History could not be written, so nothing was moved to the Trash: ${inner}`,
    zh: (_v, inner) => `无法写入历史记录，因此没有任何项目被移入废纸篓：${inner}`,
    nested: 0,
  },
  'trash-is-link': {
    en: (v) => `${v[0]} is a link, not a folder: Palvo moves nothing to the Trash through it`,
    zh: (v) => `${v[0]} 是一个链接而不是文件夹：Palvo 不会通过它把任何项目移入废纸篓`,
  },
  'mounted-volume': { en: () => 'a volume is mounted here', zh: () => '此处挂载了一个卷' },
  'holds-mounted-volume': {
    en: () => 'a volume is mounted inside, which the Trash would take along',
    zh: () => '其中挂载了一个卷，移到废纸篓会把它一起带走',
  },
  'mounted-volume-not-counted': { en: () => 'a volume mounted inside is not counted', zh: () => '其中挂载的卷未计入' },
  'reveal-too-long': { en: (v) => `${v[0]} is too long a path to show.`, zh: (v) => `${v[0]} 的路径太长，无法显示。` },
  'deletion-running': { en: () => 'Palvo is still removing items here; try again when it ends.', zh: () => 'Palvo 仍在移除此处的项目，请在完成后再试。' },
  // Why the system refused to change a path, when that was found out: the advice of that cause only.
  'denied-locked': {
    en: (v) => `${v[0]} is locked`,
    zh: (v) => `${v[0]} 已被锁定`,
    brief: { en: () => 'it is locked', zh: () => '它已被锁定' },
  },
  'denied-other-owner': {
    en: (v) => `${v[0]} belongs to another user`,
    zh: (v) => `${v[0]} 属于其他用户`,
    brief: { en: () => 'it belongs to another user', zh: () => '它属于其他用户' },
  },
  'denied-read-only': {
    en: (v) => `${v[0]} is read-only`,
    zh: (v) => `${v[0]} 是只读的`,
    brief: { en: () => 'it is read-only', zh: () => '它是只读的' },
  },
  'denied-by-system': {
    en: (v) => `The system does not let Palvo change ${v[0]} — Palvo may need Full Disk Access (see Settings)`,
    zh: (v) => `系统不允许 Palvo 更改 ${v[0]}：Palvo 可能需要完全磁盘访问权限（见“设置”）`,
    brief: {
      en: () => 'the system does not let Palvo change it — Palvo may need Full Disk Access (see Settings)',
      zh: () => '系统不允许 Palvo 更改它：Palvo 可能需要完全磁盘访问权限（见“设置”）',
    },
  },
};

const CODES: ReadonlySet<string> = new Set(MESSAGE_CODES);

/** Whether the page knows the code. */
export function isMessageCode(code: string): code is MessageCode {
  return CODES.has(code);
}

/**
 * Whether two paths the core wrote name one place: alike, or one written from
 * the home folder ("~/a") and the other in full ("/Users/me/a"), as older
 * causes still write theirs.
 */
export function samePlace(a: string | undefined, b: string | undefined): boolean {
  if (a === undefined || b === undefined || a === '' || b === '') return false;
  if (a === b) return true;
  const [home, full] = a.startsWith('~/') ? [a, b] : [b, a];
  return home.startsWith('~/') && full.startsWith('/') && full.endsWith(home.slice(1));
}

/** A message in both languages, with its detail; a code the page does not know is said as an unknown problem, its code and values as the detail. */
export function said(message: Message, pathSaid?: string): Said {
  if (!isMessageCode(message.code)) {
    const words = [message.code, ...message.args].filter((part) => part !== '').join(' ');
    return { en: 'Something went wrong.', zh: '出现了问题。', detail: words === '' ? null : words };
  }
  const entry = MESSAGES[message.code];
  const args = message.args;
  const inner =
    entry.nested !== undefined
      ? said({ code: args[entry.nested] ?? '', args: args.slice(entry.nested + 1) }, entry.namesPath ? args[0] : undefined)
      : null;
  const own = entry.detail !== undefined ? (args[entry.detail] ?? null) : null;
  // Said once: the message around this one has named its path already.
  const form = entry.brief !== undefined && samePlace(pathSaid, args[0]) ? entry.brief : entry;
  return { en: form.en(args, inner?.en ?? ''), zh: form.zh(args, inner?.zh ?? ''), detail: inner?.detail ?? own };
}

/** A message's sentence in the window's language. */
export function messageText(message: Message, t: Translate): string {
  const both = said(message);
  return t(both.en, both.zh);
}

/** The program's own words under a message (curl's, git's, the system's) when its sentence does not already hold them; else null. */
export function messageDetail(message: Message, t: Translate): string | null {
  const both = said(message);
  return both.detail !== null && !t(both.en, both.zh).includes(both.detail) ? both.detail : null;
}

/** A note of several parts, each in the window's language, joined as the core joins them. */
export function notesText(notes: readonly Message[] | undefined, t: Translate): string {
  return (notes ?? []).map((note) => messageText(note, t)).join(' · ');
}

/** The details of a note's parts, one a line; null when none has one. */
export function notesDetail(notes: readonly Message[] | undefined, t: Translate): string | null {
  const details = (notes ?? []).map((note) => messageDetail(note, t)).filter((detail): detail is string => detail !== null);
  return details.length > 0 ? details.join('\n') : null;
}
