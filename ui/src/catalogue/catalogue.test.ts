import { describe, expect, it } from 'vitest';
import { makeI18n } from '../i18n/context';
import ids from './ids.json';
import { CATEGORY_META, CATEGORY_ORDER, categoryName } from './categories';
import { LOCK_TEXTS, lockReasonText, lockedItemText, phaseTitle, settingsUnreadZh, skipReasonText, whitelistWarningText } from './texts';
import { MESSAGES, appSourceText, messageDetail, messageText, notesText, type Message } from './messages';
import { MESSAGE_CODES } from './ids';
import messageTable from '../../../core/messages.json';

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

// core/messages.json is the one table of message codes: the core's English is
// made from it at build time, the page's English and Chinese here.
describe('every message code has one English and a Chinese text', () => {
  const en = makeI18n('en').t;
  const zh = makeI18n('zh').t;
  type Entry = { code: string; en: string; zh: string; page_en?: string; detail?: number };
  const table: Entry[] = messageTable.groups.flatMap((group): Entry[] => group.messages);

  it('the page knows exactly the codes of the table, each once', () => {
    const codes = table.map((entry) => entry.code);
    expect(new Set(codes).size).toBe(codes.length);
    expect([...MESSAGE_CODES]).toEqual(codes);
    expect(Object.keys(MESSAGES)).toEqual(codes);
  });

  // The English is the table's, with nothing but the values put in; the
  // Chinese holds no English word of its own (only the values put in); the
  // program's own words are in each sentence or under it, never both.
  it.each(table)('$code', (entry) => {
    const message = { code: entry.code, args: ['V0', 'V1', 'V2', 'V3'] };
    const english = messageText(message, en);
    expect(english.trim()).not.toBe('');
    expect(english).not.toMatch(/[{}]/);
    // The window's English is the table's page_en where the window words a code apart.
    expect(MESSAGES[entry.code as keyof typeof MESSAGES].en).toBe(entry.page_en ?? entry.en);
    const chinese = messageText(message, zh);
    expect(chinese.trim()).not.toBe('');
    expect(chinese).not.toMatch(/[{}]/);
    expect(chinese.replace(/V[0-9]|~\/\S+|Palvo|macOS|git|Git|SHA256/g, '')).not.toMatch(/[A-Za-z]{2,}/);
    if (entry.detail !== undefined) {
      const words = `V${entry.detail}`;
      expect(messageDetail(message, en)).toBe(english.includes(words) ? null : words);
      expect(messageDetail(message, zh)).toBe(chinese.includes(words) ? null : words);
    }
  });
});

describe('the window words some codes apart from the English callers and logs get', () => {
  const en = makeI18n('en').t;
  const zh = makeI18n('zh').t;

  it.each([
    ['whitelisted', [], 'Protected by you', '已加入保护名单'],
    // A ".." that cannot be folded is said as such, wildcard or not ("~/../x").
    ['entry-dot-dot', ['~/../x'], 'It holds ".." where it cannot be folded away, so it protects nothing: write the folder it means.', '其中含有无法折叠掉的“..”，因此不保护任何内容：请写出它所指的文件夹。'],
    // An argument the native side could not read: its key in the sentence, the reader's words under it.
    ['invalid-args', ['sessionId', 'undo_wait', 'invalid type: integer `5`, expected a string'], 'Palvo could not read the value given for sessionId, so it did nothing.', 'Palvo 无法读取为 sessionId 提供的值，因此没有执行任何操作。'],
  ])('%s', (code, args, english, chinese) => {
    expect(messageText({ code, args }, en)).toBe(english);
    expect(messageText({ code, args }, zh)).toBe(chinese);
  });

  it('a protected location that protects nothing is said in the window\'s words, an unknown code in general', () => {
    expect(whitelistWarningText('entry-relative', en)).toBe('Not a full path, so it protects nothing: start it with / or ~.');
    expect(whitelistWarningText('entry-dot-dot', en)).not.toMatch(/wildcard/);
    expect(whitelistWarningText('entry-other', zh)).toBe('此条目不保护任何内容。');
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

  it('a skip reason by its code, or by the message that came with it; an undo\'s reason as it came', () => {
    const holds = { reason: 'contains a locked item: ~/a/b', code: 'holds-locked', subject: '~/a/b', reasonCode: { code: 'holds-locked', args: ['~/a/b'] } };
    expect(skipReasonText(holds, en)).toBe('Contains a locked item: ~/a/b');
    expect(skipReasonText(holds, zh)).toBe('包含已锁定的项目：~/a/b');
    expect(skipReasonText({ reason: 'removed with ~/a', code: 'removed-with', subject: '~/a' }, zh)).toBe('已随 ~/a 一起移除');
    expect(skipReasonText({ reason: 'something else is at its place' }, zh)).toBe('something else is at its place');
  });

  const said = (code: string, ...args: string[]): Message => ({ code, args });
  it.each([
    [[said('files-folders', '1,234', '1')], '1,234 files · 1 folder', '1,234 个文件 · 1 个文件夹'],
    [[said('files', '1')], '1 file', '1 个文件'],
    // A note of several parts: each part said on its own, a name holding " · " kept whole.
    [[said('git-ignored'), said('name-only')], 'git-ignored build output · name only, review before deleting', '被 git 忽略的构建产物 · 仅凭名称识别，删除前请检查'],
    [[said('running', 'A · B'), said('review')], 'A · B is running · review before deleting', 'A · B 正在运行 · 删除前请检查'],
    [[said('app-source-version', 'Applications', '2.4.1')], 'Applications · 2.4.1', '应用程序 · 2.4.1'],
    [[said('app-source', 'Setapp')], 'Setapp', 'Setapp'],
    // An error with the refusal inside it.
    // A failed item's path is said once: a cause of that same path (in either spelling) says it as "it".
    [[said('item-failed', '~/x', 'refused-path', '~/x', 'symlink-target')], '~/x: refused by the safety policy (target is a symbolic link)', '~/x：被安全策略拒绝（目标是符号链接）'],
    [[said('item-failed', '~/x', 'permission-denied', '/home/u/x')], '~/x: permission denied — Palvo may need Full Disk Access (see Settings), or it belongs to another user', '~/x：无权访问：Palvo 可能需要完全磁盘访问权限（见“设置”），或它属于其他用户'],
    // Each cause with its own advice only.
    [[said('item-failed', '~/x', 'denied-locked', '~/x')], '~/x: it is locked — unlock it in its Get Info window, then try again', '~/x：它已被锁定：请在它的“显示简介”窗口中取消锁定，然后重试'],
    [[said('item-failed', '~/x', 'denied-other-owner', '~/x')], '~/x: it belongs to another user — only that user or an administrator can change it', '~/x：它属于其他用户：只有该用户或管理员可以更改它'],
    [[said('item-failed', '~/x', 'denied-by-system', '~/x')], '~/x: the system does not let Palvo change it — Palvo may need Full Disk Access (see Settings)', '~/x：系统不允许 Palvo 更改它：Palvo 可能需要完全磁盘访问权限（见“设置”）'],
    // A cause that lies with another entry names it.
    [[said('item-failed', '~/x', 'denied-read-only', '~/x/ro')], '~/x: ~/x/ro is read-only — give yourself Read & Write access in its Get Info window, then try again', '~/x：~/x/ro 是只读的：请在它的“显示简介”窗口中给自己“读与写”权限，然后重试'],
    [[said('item-failed', '~/x/a', 'denied-locked', '~/x')], '~/x/a: ~/x is locked — unlock it in its Get Info window, then try again', '~/x/a：~/x 已被锁定：请在它的“显示简介”窗口中取消锁定，然后重试'],
    [[said('item-failed', '~/x', 'denied-not-searchable', '~/x')], '~/x: it cannot be opened: its permissions do not let you look inside — give yourself Read & Write access in its Get Info window, then try again', '~/x：无法打开它：它的权限不允许您查看其中的内容。请在它的“显示简介”窗口中给自己“读与写”权限，然后重试'],
    [[said('item-failed', '~/x', 'denied-read-only-volume', '~/v')], '~/x: ~/v is on a volume mounted read-only — nothing on it can be changed until it is mounted for writing', '~/x：~/v 位于以只读方式挂载的卷上：在以可写方式重新挂载之前，其中的任何内容都无法更改'],
    [[said('denied-locked', '~/x')], '~/x is locked — unlock it in its Get Info window, then try again', '~/x 已被锁定：请在它的“显示简介”窗口中取消锁定，然后重试'],
  ] as const)('notes %j in both languages', (notes, english, chinese) => {
    expect(notesText(notes, en)).toBe(english);
    expect(notesText(notes, zh)).toBe(chinese);
  });

  it.each([
    // A program's words are the detail, never the sentence.
    [said('update-unreachable', "curl: (7) Failed to connect to 127.0.0.1 port 9: Couldn't connect to server"), '无法连接更新服务器。', "curl: (7) Failed to connect to 127.0.0.1 port 9: Couldn't connect to server"],
    [said('item-failed', '~/x', 'io-error', '~/x', 'Input/output error (os error 5)'), '~/x：无法访问', 'Input/output error (os error 5)'],
    [said('git-unanswered', 'fatal: not a git repository'), '已锁定：Git 无法检查此文件夹', 'fatal: not a git repository'],
    // A code from a newer core is an unknown problem, its code the detail.
    [said('from-a-newer-core', 'x'), '出现了问题。', 'from-a-newer-core x'],
    [said('running', 'Editor'), 'Editor 正在运行', null],
  ] as const)('the message %j in Chinese, with its detail', (message, chinese, detail) => {
    expect(messageText(message, zh)).toBe(chinese);
    expect(messageDetail(message, zh)).toBe(detail);
  });

  // The English leaves out what only the logs keep (the part in brackets) and shows the program's words under it.
  it.each([
    [said('update-unreachable', 'curl: (22) HTTP 404'), 'Could not reach the update server.', 'curl: (22) HTTP 404'],
    [said('item-failed', '~/x', 'io-error', '~/x', 'Input/output error (os error 5)'), '~/x: could not be accessed', 'Input/output error (os error 5)'],
    [said('undo-not-recorded', 'failed', 'Permission denied'), 'Put back, but History could not record it.', 'Permission denied'],
    [said('stop-failed', 'Operation not permitted (os error 1)'), 'The process could not be stopped.', 'Operation not permitted (os error 1)'],
    [said('update-no-room', '5000000', '/tmp', '1000'), 'There is not enough free space for the update: it needs 5.0 MB, and the volume of /tmp has 1.0 KB free.', null],
  ] as const)('the message %j in English, with its detail', (message, english, detail) => {
    expect(messageText(message, en)).toBe(english);
    expect(messageDetail(message, en)).toBe(detail);
  });

  it('a locked item gives one reason: an unknown protection by its note, else the lock', () => {
    expect(lockedItemText('protected', [said('settings-unknown', '~/c.toml', 'bad')], zh)).toBe('已锁定：无法读取设置文件');
    expect(lockedItemText('app-running', [said('quit-first')], en)).toBe('App is running');
    // A read-only volume is no matter of rights: its note says so, not "Needs administrator rights".
    expect(lockedItemText('not-owned', [said('denied-read-only-volume', '~/v')], en)).toMatch(/^~\/v is on a volume mounted read-only/);
    expect(lockedItemText('not-owned', [said('folder-keeps', '~/v')], en)).toBe('Needs administrator rights');
    expect(lockedItemText(null, [said('quit-first')], en)).toBe('');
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
});
