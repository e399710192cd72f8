// The first page: a greeting, the smart scan with what it found, how full the
// main disk is, shortcuts to the other tools and the live machine figures.
import {
  AppWindow,
  ArrowRight,
  Boxes,
  ChevronRight,
  Gauge,
  HardDrive,
  ScanSearch,
  Sparkles,
  WandSparkles,
  type LucideIcon,
} from 'lucide-react';
import { useMemo } from 'react';
import type { BootstrapView, Lang, SettingsView, SystemSnapshot, Volume } from '../../bridge';
import type { Tone } from '../../catalogue/categories';
import { Button, CutText, PageHeader, ProgressCard, RingGauge, SectionTitle, UsageBar } from '../../components';
import { formatBytes, formatCount, percentOf, plural } from '../../format/format';
import { useI18n } from '../../i18n/useI18n';
import type { PageId } from '../../shell/pages';
import type { ScanWorkspace } from '../../workspaces';
import { CategoryGrid } from '../cleanup/CategoryGrid';
import { foundOnDisk, groupByCategory } from '../cleanup/groups';
import { SettingsWarning } from '../settings/SettingsWarning';
import './overview.css';

export interface OverviewPageProps {
  bootstrap: BootstrapView;
  snapshot: SystemSnapshot | null;
  cleanup: ScanWorkspace;
  onNavigate: (page: PageId) => void;
  /** The settings' load warnings: while there are any, every item stays locked and the page says why. */
  settingsErrors?: readonly string[];
  settingsErrorCodes?: SettingsView['errorCodes'];
}

/** Above this share of the main disk in use its figures turn red. */
const DISK_RED_ABOVE = 85;

/** The greeting for a local hour (0 to 23); English has no late-night greeting. */
export function greetingFor(lang: Lang, hour = new Date().getHours()): string {
  if (lang === 'zh') return hour < 6 ? '夜深了' : hour < 12 ? '早上好' : hour < 18 ? '下午好' : '晚上好';
  return hour < 12 ? 'Good morning' : hour < 18 ? 'Good afternoon' : 'Good evening';
}

/** The volume the system runs from, else the first one listed. */
export function rootVolume(snapshot: SystemSnapshot | null): Volume | null {
  if (!snapshot) return null;
  return snapshot.volumes.find((volume) => volume.is_root) ?? snapshot.volumes[0] ?? null;
}

interface QuickCard {
  tone: Tone;
  icon: LucideIcon;
  title: [string, string];
  line: [string, string];
  page: PageId;
}

const QUICK_CARDS: QuickCard[] = [
  { tone: 'cyan', icon: AppWindow, title: ['Uninstall apps', '卸载应用'], line: ['Remove apps and their leftovers', '连同残留一起彻底移除'], page: 'applications' },
  { tone: 'indigo', icon: Boxes, title: ['Explore storage', '浏览存储空间'], line: ['See what is taking up space', '查看空间都被什么占用'], page: 'storage' },
  { tone: 'violet', icon: Sparkles, title: ['Deep clean', '深度清理'], line: ['Clear build artefacts safely', '安全清理项目构建产物'], page: 'purge' },
];

export function OverviewPage({ bootstrap, snapshot, cleanup, onNavigate, settingsErrors = [], settingsErrorCodes }: OverviewPageProps) {
  const { lang, t, bin } = useI18n();
  const { result, scanning, selected } = cleanup;
  // A deletion that runs owns the scan's selection: its cards are not offered
  // while their items are being removed.
  const deleting = cleanup.deletingMode !== null;
  const groups = useMemo(() => groupByCategory(result?.items ?? []), [result]);
  const found = useMemo(() => (result ? foundOnDisk(result.items) : 0), [result]);

  const volume = rootVolume(snapshot);
  const diskPercent = volume ? percentOf(volume.total - volume.free, volume.total) : 0;
  const diskRed = diskPercent > DISK_RED_ABOVE;
  const memoryPercent = snapshot ? percentOf(snapshot.memory.used, snapshot.memory.total) : 0;
  const cpuPercent = snapshot?.cpu.total ?? 0;
  const sampling = t('Sampling…', '正在采样…');
  const readingVolume = t('Reading volume…', '正在读取磁盘…');
  const toCleanup = () => onNavigate('cleanup');
  const scan = () => void cleanup.runScan();

  const panels: {
    title: string;
    icon: LucideIcon;
    tone: Tone;
    line: string;
    percent: number;
    bar: Tone;
    foot: string;
  }[] = [
    {
      title: t('Processor', '处理器'),
      icon: Gauge,
      tone: 'blue',
      line: snapshot ? t(`${snapshot.cpu.logical_cores} cores`, `${snapshot.cpu.logical_cores} 核心`) : sampling,
      percent: cpuPercent,
      bar: 'blue',
      foot: snapshot?.cpu.brand || t('Processor details unavailable', '暂无处理器信息'),
    },
    {
      title: t('Memory', '内存'),
      icon: Boxes,
      tone: 'violet',
      line: snapshot ? `${formatBytes(snapshot.memory.used)} / ${formatBytes(snapshot.memory.total)}` : sampling,
      percent: memoryPercent,
      bar: 'violet',
      foot: snapshot
        ? t(`${formatCount(snapshot.processes)} processes running`, `${formatCount(snapshot.processes)} 个进程正在运行`)
        : t('Reading activity', '正在读取活动'),
    },
    {
      title: t('Storage', '存储空间'),
      icon: HardDrive,
      tone: 'green',
      line: volume ? t(`${formatBytes(volume.free)} available`, `${formatBytes(volume.free)} 可用`) : readingVolume,
      percent: diskPercent,
      bar: diskRed ? 'red' : 'green',
      foot: volume?.mount_point || bootstrap.configPath,
    },
  ];

  return (
    <div className="page overview-page">
      <PageHeader
        eyebrow={
          <>
            {greetingFor(lang)} · <span className="page-eyebrow-name">{bootstrap.osName}</span>
          </>
        }
        title={t('Your computer, at its best.', '让电脑始终保持在最佳状态。')}
        description={t('One safe scan for clutter, storage and everyday performance.', '一次安全扫描，整理垃圾、空间与日常性能。')}
        actions={
          <Button
            variant="primary"
            size="lg"
            icon={<Sparkles size={17} aria-hidden="true" />}
            disabled={scanning}
            onClick={result ? toCleanup : scan}
          >
            {result ? t('Review scan', '查看扫描结果') : t('Smart scan', '智能扫描')}
          </Button>
        }
      />
      <SettingsWarning errors={settingsErrors} codes={settingsErrorCodes} />

      <section className="overview-hero">
        <div className="overview-hero-copy">
          <span className="hero-kicker">
            <WandSparkles size={15} aria-hidden="true" />
            {t('Smart Care', '智能维护')}
          </span>
          <h2>
            {result
              ? t(`${formatBytes(found)} found safely.`, `安全发现 ${formatBytes(found)} 可清理空间。`)
              : t('A lighter, faster machine.', '更轻盈，更顺畅。')}
          </h2>
          <p>
            {deleting
              ? t(
                  'The chosen items are being removed now. What was chosen stays as it was confirmed until the cleanup ends.',
                  '所选项目正在清理。清理结束前，已确认的选择保持不变。',
                )
              : result
              ? t(
                  'Review each category before anything is removed. Locked files stay untouched.',
                  '清理前可逐项检查，锁定文件始终不会被处理。',
                )
              : t(
                  'Palvo looks for rebuildable caches, old logs and build leftovers without touching your documents.',
                  'Palvo 会查找可重建的缓存、旧日志与构建残留，不会触碰您的文档。',
                )}
          </p>
          <div className="hero-actions">
            {result ? (
              <Button variant="primary" icon={<ArrowRight size={16} aria-hidden="true" />} onClick={toCleanup}>
                {deleting ? t('Follow the cleanup', '查看清理进度') : t('Choose what to clean', '选择清理项目')}
              </Button>
            ) : (
              <Button variant="primary" icon={<ScanSearch size={16} aria-hidden="true" />} disabled={scanning} onClick={scan}>
                {t('Start a smart scan', '开始智能扫描')}
              </Button>
            )}
            <Button variant="ghost" icon={<Gauge size={16} aria-hidden="true" />} onClick={() => onNavigate('system')}>
              {t('Live system', '系统状态')}
            </Button>
          </div>
          <div className="hero-assurances">
            <span>{t('Local only', '仅在本地')}</span>
            <span>{t('Policy checked', '安全策略校验')}</span>
            <span>{t('Undo available', '支持还原')}</span>
          </div>
        </div>
        <div className="overview-gauge-wrap">
          <div className="gauge-halo" aria-hidden="true" />
          <RingGauge value={diskPercent} size={226} stroke={16} tone={diskRed ? 'red' : 'blue'}>
            <span className="gauge-caption">{t('Disk in use', '磁盘已用')}</span>
            <span className="gauge-number">{Math.round(diskPercent)}%</span>
            <span className="gauge-sub">
              {volume ? t(`${formatBytes(volume.free)} free`, `剩余 ${formatBytes(volume.free)}`) : readingVolume}
            </span>
          </RingGauge>
          <span className="hero-device" title={bootstrap.hardware}>
            <HardDrive size={14} aria-hidden="true" />
            <span>{bootstrap.hardware}</span>
          </span>
        </div>
      </section>

      {scanning && (
        <div className="overview-progress">
          <ProgressCard
            progress={cleanup.progress}
            title={t('Looking for safe things to clean…', '正在查找可安全清理的项目…')}
            onCancel={cleanup.cancel}
          />
        </div>
      )}

      {deleting && (
        <section className="overview-found overview-deleting">
          <SectionTitle
            title={t('Cleaning up', '正在清理')}
            subtitle={
              cleanup.deletingMode === 'trash'
                ? t(
                    `${formatCount(cleanup.selectedCount)} ${plural(cleanup.selectedCount, 'item', 'items')} · ${formatBytes(cleanup.selectedTotal)} going to the ${bin}`,
                    `${formatCount(cleanup.selectedCount)} 项 · ${formatBytes(cleanup.selectedTotal)} 正在移入${bin}`,
                  )
                : t(
                    `${formatCount(cleanup.selectedCount)} ${plural(cleanup.selectedCount, 'item', 'items')} · ${formatBytes(cleanup.selectedTotal)} being removed permanently`,
                    `${formatCount(cleanup.selectedCount)} 项 · ${formatBytes(cleanup.selectedTotal)} 正在永久删除`,
                  )
            }
            action={
              <Button variant="ghost" size="sm" onClick={toCleanup}>
                {t('Open cleanup', '打开清理')}
                <ChevronRight size={14} aria-hidden="true" />
              </Button>
            }
          />
          <ProgressCard progress={cleanup.progress} title={t('Cleaning up…', '正在清理…')} onCancel={cleanup.cancel} />
        </section>
      )}

      {result && !scanning && !deleting && (
        <section className="overview-found">
          <SectionTitle
            title={t('What the scan found', '扫描发现')}
            subtitle={t('Uncheck anything you want to keep.', '不想清理的项目可以随时取消勾选。')}
            action={
              <Button variant="ghost" size="sm" onClick={toCleanup}>
                {t('Open cleanup', '打开清理')}
                <ChevronRight size={14} aria-hidden="true" />
              </Button>
            }
          />
          <CategoryGrid items={result.items} groups={groups} selected={selected} onToggle={cleanup.toggleCategory} onInspect={toCleanup} />
        </section>
      )}

      <section className="quick-actions">
        <SectionTitle title={t('Everyday care', '日常维护')} subtitle={t('The right tool for the next five minutes.', '用几分钟完成最常用的事。')} />
        <div className="quick-grid">
          {QUICK_CARDS.map((card) => {
            const Icon = card.icon;
            return (
              <button key={card.page} type="button" className={`quick-card tone-${card.tone}`} onClick={() => onNavigate(card.page)}>
                <span className="quick-icon">
                  <Icon size={22} aria-hidden="true" />
                </span>
                <span className="quick-copy">
                  <strong>{t(...card.title)}</strong>
                  <CutText as="small" text={t(...card.line)} />
                </span>
                <ChevronRight size={17} aria-hidden="true" />
              </button>
            );
          })}
        </div>
      </section>

      <section className="overview-metrics">
        {panels.map((panel) => {
          const Icon = panel.icon;
          return (
            <div key={panel.title} className="metric-panel">
              <div className="metric-panel-head">
                <span className={`metric-icon tone-${panel.tone}`}>
                  <Icon size={18} aria-hidden="true" />
                </span>
                <div>
                  <strong>{panel.title}</strong>
                  <CutText text={panel.line} />
                </div>
                <b>{Math.round(panel.percent)}%</b>
              </div>
              <UsageBar used={panel.percent} total={100} tone={panel.bar} />
              <CutText as="small" text={panel.foot} />
            </div>
          );
        })}
      </section>
    </div>
  );
}
