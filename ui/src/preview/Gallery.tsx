// A page of the shared components in their states, for checking the design
// (the preview opened with "?gallery"; "?gallery=confirm" opens the
// confirmation dialog). Never part of the program's build.
import { Inbox, RefreshCw, Trash2 } from 'lucide-react';
import { useState } from 'react';
import type { BootstrapView, ProgressView } from '../bridge';
import { CATEGORY_ORDER } from '../catalogue/categories';
import {
  Button,
  CategoryCard,
  Checkbox,
  ConfirmDialog,
  EmptyState,
  IconButton,
  InlineError,
  MetricBar,
  PageHeader,
  ProgressCard,
  ResultSummary,
  RingGauge,
  SectionTitle,
  ToggleSwitch,
  UsageBar,
} from '../components';
import { useI18n } from '../i18n/useI18n';
import { PlainShell } from './PlainShell';
import { useToast } from '../toast/useToast';
import './gallery.css';

const tick: ProgressView = {
  jobId: 'g',
  kind: 'cleanup',
  event: 'tick',
  phase: null,
  detail: null,
  done: 3,
  total: 12,
  subject: '~/Library/Caches/com.example.editor',
  freed: null,
};

const phase: ProgressView = { ...tick, event: 'phase', phase: 'measure', detail: 'measuring 214 items', done: null, total: null, subject: null };

export function Gallery({ boot }: { boot: BootstrapView }) {
  const { t } = useI18n();
  const { push } = useToast();
  const [on, setOn] = useState(true);
  const [selected, setSelected] = useState<Set<string>>(() => new Set(['system-junk', 'app-caches', 'logs']));
  const [confirm, setConfirm] = useState(() => new URLSearchParams(window.location.search).get('gallery') === 'confirm');

  const toggle = (id: string) =>
    setSelected((old) => {
      const next = new Set(old);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  return (
    <>
      <PlainShell
        boot={boot}
        title={t('Gallery', '一览')}
        tagline={t('Component gallery', '组件一览')}
        nav={
          <>
            <button type="button" className="nav-item is-active">
              <Inbox size={17} strokeWidth={1.8} aria-hidden="true" />
              {t('Gallery', '一览')}
              <span className="nav-dot" />
            </button>
            <button type="button" className="nav-item">
              <Trash2 size={17} strokeWidth={1.8} aria-hidden="true" />
              {t('Cleanup', '清理')}
            </button>
          </>
        }
      >
        <PageHeader
          eyebrow="Palvo"
          title={t('Shared components', '共享组件')}
          description={t('Every shared component in its usual states.', '每个共享组件的常见状态。')}
          actions={
            <>
              <Button icon={<RefreshCw size={15} />} onClick={() => push(t('Saved', '已保存'), 'success')}>
                {t('Toast', '提示')}
              </Button>
              <Button variant="primary" onClick={() => setConfirm(true)}>
                {t('Confirm dialog', '确认对话框')}
              </Button>
            </>
          }
        />
        <InlineError message={t('Could not save settings: disk full', '无法保存设置：磁盘已满')} onDismiss={() => undefined} />
        <SectionTitle title={t('Controls', '控件')} subtitle={t('Buttons, switch and checkbox', '按钮、开关与复选框')} />
        <div className="gallery-row">
          <Button variant="primary">Primary</Button>
          <Button>Secondary</Button>
          <Button variant="ghost">Ghost</Button>
          <Button variant="danger">Danger</Button>
          <Button size="sm">Small</Button>
          <Button size="lg">Large</Button>
          <Button disabled>Disabled</Button>
          <IconButton label="Refresh">
            <RefreshCw size={15} />
          </IconButton>
          <ToggleSwitch checked={on} onChange={setOn} label="Switch" />
          <Checkbox checked onChange={() => undefined} label="checked" />
          <Checkbox checked={false} indeterminate onChange={() => undefined} label="mixed" />
          <Checkbox checked={false} onChange={() => undefined} label="off" />
        </div>
        <SectionTitle title={t('Categories', '类别')} />
        <div className="category-grid gallery-block">
          {CATEGORY_ORDER.map((id, index) => (
            <CategoryCard
              key={id}
              category={id}
              total={[1.2e9, 840e6, 512e6, 96e6, 3.4e9, 2.1e9, 0, 45e6, 230e6][index] ?? 0}
              count={[212, 1840, 96, 33, 12, 7, 0, 140, 18][index] ?? 0}
              selected={selected.has(id)}
              disabled={id === 'trash'}
              focused={id === 'developer'}
              onToggle={() => toggle(id)}
              onInspect={() => push(id)}
            />
          ))}
        </div>
        <SectionTitle title={t('Progress', '进度')} />
        <div className="gallery-stack">
          <ProgressCard progress={null} title={t('Scanning', '正在扫描')} onCancel={() => undefined} />
          <ProgressCard progress={tick} title={t('Scanning', '正在扫描')} />
          <ProgressCard progress={phase} title={t('Scanning', '正在扫描')} compact />
        </div>
        <ResultSummary removed={1284} freed={3.62e9} failed={2} mode="trash" onAgain={() => undefined} onHistory={() => undefined} />
        <div className="gallery-row is-wide">
          <RingGauge value={64} label="64%">
            <span className="gauge-caption">{t('Used', '已用')}</span>
            <strong className="gauge-number">64%</strong>
            <span className="gauge-sub">312 GB / 494 GB</span>
          </RingGauge>
          <RingGauge value={88} size={110} stroke={9} tone="red">
            <strong className="gauge-number is-small">88%</strong>
          </RingGauge>
          <div className="gallery-stack is-narrow">
            <MetricBar value={42} />
            <MetricBar value={71} tone="violet" />
            <UsageBar used={300} total={400} tone="green" />
          </div>
        </div>
        <EmptyState
          icon={<Inbox size={26} />}
          title={t('Nothing here yet', '暂无内容')}
          description={t('Run a scan to see what can be reclaimed.', '开始扫描，看看能释放多少空间。')}
          action={<Button variant="primary">{t('Start scan', '开始扫描')}</Button>}
        />
      </PlainShell>
      <ConfirmDialog
        open={confirm}
        title={t('Move 1,284 items to the Trash?', '将 1,284 项移到废纸篓？')}
        message={t('3.6 GB will be moved to the Trash.', '将把 3.6 GB 移入废纸篓。')}
        note={t('Locked items are never touched.', '已锁定的项目不会被处理。')}
        confirmLabel={t('Clean up', '清理')}
        cancelLabel={t('Cancel', '取消')}
        onConfirm={() => setConfirm(false)}
        onClose={() => setConfirm(false)}
      >
        <div className="mode-picker">
          <button type="button" className="is-active">{t('Move to Trash', '移到废纸篓')}</button>
          <button type="button">{t('Delete permanently', '永久删除')}</button>
        </div>
      </ConfirmDialog>
    </>
  );
}
