import { describe, expect, it } from 'vitest';
import { makeI18n } from '../i18n/context';
import ids from './ids.json';
import { CATEGORY_META, CATEGORY_ORDER, categoryName } from './categories';
import { LOCK_TEXTS, appSourceText, lockReasonText, messageText, noteText, phaseTitle, settingsUnreadZh, skipReasonText } from './texts';

// ids.json is the list the core's own ids are checked against (ctest
// core.ids_match_interface); these keep the catalogues equal to it.
describe('catalogues follow the core ids', () => {
  it('categories: same ids, in the core order', () => {
    expect(CATEGORY_ORDER).toEqual(ids.categories);
    expect(Object.keys(CATEGORY_META).sort()).toEqual([...ids.categories].sort());
  });

  it('lock reasons: same ids', () => {
    expect(Object.keys(LOCK_TEXTS).sort()).toEqual([...ids.lockReasons].sort());
  });
});

describe('texts', () => {
  const en = makeI18n('en').t;
  const zh = makeI18n('zh').t;

  it('category names in both languages; an unknown id shows as itself', () => {
    expect(categoryName('logs', 'en')).toBe('Logs & reports');
    expect(categoryName('leftovers', 'zh')).toBe('卸载残留');
    expect(categoryName('nonsense', 'zh')).toBe('nonsense');
  });

  it('lock reasons: the text, empty for none or an unknown lock', () => {
    expect(lockReasonText('not-owned', en)).toBe('Needs administrator rights');
    expect(lockReasonText('whitelisted', zh)).toBe('已加入保护名单');
    expect(lockReasonText(null, en)).toBe('');
    expect(lockReasonText('toString', en)).toBe('');
  });

  it('phase titles; none for a phase outside the table', () => {
    expect(phaseTitle('verify', zh)).toBe('正在核对 Git 与文件年龄');
    expect(phaseTitle('orphans', en)).toBe('Finding unused leftovers');
    expect(phaseTitle('warp', en)).toBeNull();
    expect(phaseTitle(null, en)).toBeNull();
  });

  it('the skip reason for an item that holds a locked one, other reasons as they come', () => {
    const reason = 'contains a locked item: ~/Library/Caches/Google/Chrome/Cache/data';
    expect(skipReasonText(reason, en)).toBe('Contains a locked item: ~/Library/Caches/Google/Chrome/Cache/data');
    expect(skipReasonText(reason, zh)).toBe('包含已锁定的项目：~/Library/Caches/Google/Chrome/Cache/data');
    expect(skipReasonText('path is protected', zh)).toBe('path is protected');
    const keeps = '~/Library/Caches does not let you remove it';
    expect(skipReasonText(keeps, zh, 'folder-keeps', '~/Library/Caches')).toBe('~/Library/Caches 不允许您移除此项');
    expect(skipReasonText(keeps, en, 'folder-keeps', '~/Library/Caches')).toBe(keeps);
  });

  it.each([
    ['1,234 files · 1 folder', '1,234 个文件 · 1 个文件夹'],
    ['1 file', '1 个文件'],
    ['matched by bundle id', '按 bundle id 匹配'],
    ['no git repo · 12 days old', '不在 git 仓库中 · 12 天前'],
    ['tracked by git — turn on Force mode to delete anyway', '已被 git 跟踪，需开启强制选项才能删除'],
    ['no git repo and only 2 days old — turn on Force mode', '不在 git 仓库中，且仅 2 天前修改，需开启强制选项'],
    ['owned by another user', '属于其他用户'],
    ['outside your home folder — system locations need administrator rights', '位于您的主文件夹之外，系统位置需要管理员权限'],
    ['git-ignored build output · 3 entries unreadable', '被 git 忽略的构建产物 · 3 个条目无法读取'],
    ['Editor is running — quit it before uninstalling', 'Editor 正在运行，请先退出再卸载'],
    ['~/Library/Caches does not let you remove it', '~/Library/Caches 不允许您移除此项'],
    ['Protect a full path: it starts with / or ~, such as ~/Documents.', '请填写完整路径：以 / 或 ~ 开头，例如 ~/Documents。'],
    // A permission error gives window advice (no command to type), in either language.
    ['permission denied for ~/Library/Caches/x — Palvo may need Full Disk Access (see Settings), or it belongs to another user', '无权访问 ~/Library/Caches/x：Palvo 可能需要完全磁盘访问权限（见“设置”），或它属于其他用户'],
    ['Could not save settings: permission denied for ~/Library/Caches/x — Palvo may need Full Disk Access (see Settings), or it belongs to another user', '无法保存设置：无权访问 ~/Library/Caches/x：Palvo 可能需要完全磁盘访问权限（见“设置”），或它属于其他用户'],
    ['Could not save settings: disk full', '无法保存设置：disk full'],
    // What a deep clean passed over or could not finish, and its failure when it had nowhere to search.
    ['~/Projcts is not a folder that exists — not searched', '~/Projcts 不是存在的目录，未搜索'],
    ['none of the folders to search exists — choose folders that exist', '要搜索的目录都不存在，请选择存在的目录'],
    ['could not read all of ~/code: Permission denied', '无法读取 ~/code 的全部内容：Permission denied'],
    ['stopped after 300000 folders — search fewer or smaller folders to see the rest', '已在检查 300000 个目录后停止，请搜索更少或更小的目录以查看其余部分'],
    ['nothing to do', '没有可执行的操作'],
    ['a note the page does not know', 'a note the page does not know'],
    ['Applications · 2.4.1', '应用程序 · 2.4.1'],
    ['User Applications', '用户应用程序'],
    ['Setapp · 1.0', 'Setapp · 1.0'],
  ])('the core text "%s" in Chinese', (text, chinese) => {
    expect(messageText(text, zh)).toBe(chinese);
    expect(noteText({ note: text }, en)).toBe(text);
  });

  it('where an application was found: the places the core names translated, a product\'s name as it came', () => {
    expect(appSourceText('macOS Apps', zh)).toBe('macOS 应用');
    expect(appSourceText('User Applications', en)).toBe('User Applications');
    expect(appSourceText('PlayCover', zh)).toBe('PlayCover');
    expect(appSourceText('toString', zh)).toBe('toString');
  });

  it.each([
    ['too-large', ['1048576'], '文件大于 1048576 字节'],
    ['link', [], '它是符号链接，Palvo 不会经由链接读取设置'],
    ['not-regular', [], '它不是普通文件'],
    ['denied', [], '没有读取该文件的权限'],
    ['system', ['Input/output error (os error 5)'], '系统无法读取该文件：“Input/output error (os error 5)”'],
    ['not-utf8', [], '文件不是有效的 UTF-8 文本'],
    ['syntax', ['2', '1', 'unexpected end of file'], '第 2 行第 1 列有 TOML 语法错误'],
    ['syntax', ['', '', 'bad'], 'TOML 语法错误'],
    ['bad-value', ['history_keep', 'count'], '键 history_keep 的值无效：应为不小于 0 的整数'],
    ['bad-value', ['purge_max_entries', 'count-to', '4294967295'], '键 purge_max_entries 的值无效：应为 0 到 4294967295 之间的整数'],
    ['bad-value', ['show_allocated', 'flag'], '键 show_allocated 的值无效：应为 true 或 false'],
    ['bad-value', ['x', 'unknown'], '键 x 的值无效'],
  ] as const)('why the settings file could not be read, in Chinese, by its code: %s %j', (code, values, zh) => {
    expect(settingsUnreadZh(code, ['/u/config.toml', ...values])).toBe(zh);
  });

  it('an unknown reason code has no Chinese text, so the page shows the warning as it came', () => {
    expect(settingsUnreadZh('new-reason', ['/u/config.toml'])).toBeNull();
  });

  it('translates by the code the native side sends, falling back to the text for an unknown code', () => {
    expect(noteText({ note: 'no git repo · 3 days old', noteCode: 'no-git-age', noteArgs: ['3'] }, zh)).toBe('不在 git 仓库中 · 3 天前');
    expect(noteText({ note: 'no git repo · 3 days old', noteCode: 'no-git-age', noteArgs: ['3'] }, en)).toBe('no git repo · 3 days old');
    expect(noteText({ note: 'a new note', noteCode: 'from-a-newer-core', noteArgs: [] }, zh)).toBe('a new note');
  });
});
