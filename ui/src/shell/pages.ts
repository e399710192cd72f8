// The eight pages in shortcut order, their titles, and the keyboard shortcuts.

export const PAGE_IDS = ['overview', 'cleanup', 'applications', 'purge', 'storage', 'system', 'history', 'settings'] as const;

export type PageId = (typeof PAGE_IDS)[number];

export const PAGE_TITLES: Record<PageId, { en: string; zh: string }> = {
  overview: { en: 'Computer overview', zh: '电脑概览' },
  cleanup: { en: 'Daily cleanup', zh: '日常清理' },
  applications: { en: 'Uninstall apps', zh: '应用卸载' },
  purge: { en: 'Deep Clean', zh: '深度清理' },
  storage: { en: 'Storage', zh: '存储空间' },
  system: { en: 'System', zh: '系统状态' },
  history: { en: 'History', zh: '历史记录' },
  settings: { en: 'Settings', zh: '设置' },
};

export function isPageId(value: unknown): value is PageId {
  return typeof value === 'string' && (PAGE_IDS as readonly string[]).includes(value);
}

/** The pages whose figures come from the system poller. */
export function showsSystemFigures(page: PageId): boolean {
  return page === 'overview' || page === 'system';
}

export interface ShortcutKey {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

/** Command or Control (without Alt and Shift) with 1 to 8: the page at that position. */
export function pageForShortcut(event: ShortcutKey): PageId | null {
  if (!(event.metaKey || event.ctrlKey) || event.altKey || event.shiftKey) return null;
  if (!/^[1-8]$/.test(event.key)) return null;
  return PAGE_IDS[Number(event.key) - 1] ?? null;
}
