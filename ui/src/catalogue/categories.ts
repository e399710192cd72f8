// The cleanup categories as the interface shows them, keyed by the core's ids.
import {
  AppWindow,
  CodeXml,
  FileWarning,
  Globe,
  Languages,
  PackageOpen,
  Puzzle,
  Trash2,
  type LucideIcon,
} from 'lucide-react';
import type { Lang } from '../bridge/types';
import { CATEGORY_IDS, type CategoryId } from './ids';

export type Tone =
  | 'blue'
  | 'green'
  | 'orange'
  | 'violet'
  | 'cyan'
  | 'teal'
  | 'pink'
  | 'indigo'
  | 'amber'
  | 'slate'
  | 'red';

export interface CategoryMeta {
  name: { en: string; zh: string };
  blurb: { en: string; zh: string };
  icon: LucideIcon;
  tone: Tone;
}

export const CATEGORY_META: Record<CategoryId, CategoryMeta> = {
  'system-junk': {
    name: { en: 'System junk', zh: '系统垃圾' },
    blurb: { en: 'Temporary files and system scratch data', zh: '临时文件与系统缓存' },
    icon: Trash2,
    tone: 'blue',
  },
  'app-caches': {
    name: { en: 'App caches', zh: '应用缓存' },
    blurb: { en: 'Caches apps can rebuild', zh: '应用可自动重建的缓存' },
    icon: AppWindow,
    tone: 'cyan',
  },
  'browser-caches': {
    name: { en: 'Browser caches', zh: '浏览器缓存' },
    blurb: { en: 'Web content and offline data', zh: '网页内容与离线数据' },
    icon: Globe,
    tone: 'violet',
  },
  logs: {
    name: { en: 'Logs & reports', zh: '日志与报告' },
    blurb: { en: 'Rotated logs and crash reports', zh: '旧日志与崩溃报告' },
    icon: FileWarning,
    tone: 'orange',
  },
  developer: {
    name: { en: 'Developer files', zh: '开发文件' },
    blurb: { en: 'Simulators, archives and tool caches', zh: '模拟器、归档与工具缓存' },
    icon: CodeXml,
    tone: 'indigo',
  },
  'project-artifacts': {
    name: { en: 'Build artefacts', zh: '构建产物' },
    blurb: { en: 'Regenerable project build folders', zh: '可重新生成的构建目录' },
    icon: PackageOpen,
    tone: 'teal',
  },
  trash: {
    name: { en: 'Trash', zh: '废纸篓' },
    blurb: { en: 'Files waiting to be emptied', zh: '等待清空的文件' },
    icon: Trash2,
    tone: 'slate',
  },
  'language-packs': {
    name: { en: 'Language packs', zh: '语言包' },
    blurb: { en: 'Unused voice and localisation data', zh: '未使用的语音与本地化数据' },
    icon: Languages,
    tone: 'pink',
  },
  leftovers: {
    name: { en: 'Leftovers', zh: '卸载残留' },
    blurb: { en: 'Data left by removed applications', zh: '已删除应用留下的数据' },
    icon: Puzzle,
    tone: 'amber',
  },
};

/** The category ids in display order. */
export const CATEGORY_ORDER: readonly CategoryId[] = CATEGORY_IDS;

export function isCategoryId(id: string): id is CategoryId {
  return Object.prototype.hasOwnProperty.call(CATEGORY_META, id);
}

/** The category's name in the language; the id itself for a category the catalogue lacks. */
export function categoryName(id: string, lang: Lang): string {
  if (!isCategoryId(id)) return id;
  const meta = CATEGORY_META[id];
  return lang === 'zh' ? meta.name.zh : meta.name.en;
}
