// The live monitor: processor, memory, activity, battery, the busiest
// processes with a way to stop one, the volumes and the host. The root polls
// the snapshot; this page only draws it and stops processes.
import { Activity, BatteryCharging, Cpu, HardDrive, Network, Power, RefreshCw, ShieldAlert, Timer } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import { commandApi, failureDetail, failureText, type ProcessSample, type SystemSnapshot, type Volume } from '../../bridge';
import { ConfirmDialog, CutText, InlineError, MetricBar, PageHeader, RingGauge, SectionTitle, UsageBar } from '../../components';
import { formatBytes, formatCount, formatRate, formatUptime, percentOf, plural, systemParts } from '../../format/format';
import { messageText, type Message } from '../../catalogue/messages';
import { useIncrementalList } from '../../hooks/useIncrementalList';
import { useI18n } from '../../i18n/useI18n';
import { useToast } from '../../toast/useToast';
import { ShowMore } from '../ShowMore';
import './system.css';

export interface SystemPageProps {
  snapshot: SystemSnapshot | null;
  error: Message | null;
  loading: boolean;
  refresh: () => void | Promise<void>;
}

/** The bars drawn for at most this many cores. */
const CORE_BARS = 16;

export function coreBarClass(value: number): string {
  if (value > 75) return 'core-bar is-hot';
  if (value > 40) return 'core-bar is-busy';
  return 'core-bar';
}

export function SystemPage({ snapshot, error, loading, refresh }: SystemPageProps) {
  const { t } = useI18n();
  const toast = useToast();
  const [chosen, setChosen] = useState<ProcessSample | null>(null);
  const [stopping, setStopping] = useState(false);
  const processes = snapshot?.top_processes ?? [];
  const processRows = useIncrementalList(processes.length);

  const stop = async () => {
    if (!chosen) return;
    setStopping(true);
    try {
      await commandApi.stopProcess(chosen);
      toast.push(t(`${chosen.name} was closed`, `已结束 ${chosen.name}`), 'success');
      setChosen(null);
      await refresh();
    } catch (failure) {
      toast.push(failureText(failure, t), 'danger', failureDetail(failure, t));
    } finally {
      setStopping(false);
    }
  };

  return (
    <div className="page system-page">
      <PageHeader
        eyebrow={t('System', '系统状态')}
        title={t('The pulse of your machine.', '掌握设备的每一次呼吸。')}
        description={t(
          'Live processor, memory, disk and network activity, sampled locally every couple of seconds.',
          '实时查看处理器、内存、磁盘与网络活动，数据每两秒在本地刷新。',
        )}
        actions={
          <button type="button" className={loading ? 'refresh-pill is-busy' : 'refresh-pill'} disabled={loading} onClick={() => void refresh()}>
            <RefreshCw size={14} className={loading ? 'spin' : undefined} aria-hidden="true" />
            {t('Refresh', '刷新')}
          </button>
        }
      />
      {error !== null && <InlineError message={messageText(error, t)} />}

      <div className="system-gauges">
        <ProcessorCard snapshot={snapshot} />
        <MemoryCard snapshot={snapshot} />
        <ActivityCard snapshot={snapshot} />
      </div>

      <BatteryPanel snapshot={snapshot} />

      <div className="system-lower">
        <section className="process-panel">
          <SectionTitle title={t('Top processes', '高占用进程')} subtitle={t('Sorted by processor usage.', '按处理器占用排序。')} />
          <div className="process-head">
            <span />
            <span>{t('Process', '进程')}</span>
            <span>CPU</span>
            <span>{t('Memory', '内存')}</span>
            <span />
          </div>
          <div className="process-list">
            {processes.slice(0, processRows.shown).map((process) => (
              <div className="process-row" key={process.pid}>
                <span className="process-dot" />
                <span className="process-name">
                  <CutText as="strong" text={process.name} />
                  <small>PID {process.pid}</small>
                </span>
                <span className="process-cpu">{process.cpu.toFixed(1)}%</span>
                <span className="process-memory">{formatBytes(process.memory)}</span>
                <button
                  type="button"
                  className="process-stop"
                  title={t('Stop process', '结束进程')}
                  aria-label={`${t('Stop process', '结束进程')} ${process.name}`}
                  onClick={() => setChosen(process)}
                >
                  <Power size={13} aria-hidden="true" />
                </button>
              </div>
            ))}
            <ShowMore list={processRows} total={processes.length} />
          </div>
        </section>
        <section className="health-side">
          <SectionTitle title={t('Volumes', '磁盘卷')} subtitle={t('Mounted storage and free space.', '已挂载存储与可用空间。')} />
          <div className="volume-list">
            {(snapshot?.volumes ?? []).map((volume) => (
              <VolumeRow key={volume.mount_point} volume={volume} />
            ))}
          </div>
          <HostCard snapshot={snapshot} />
        </section>
      </div>

      <div className="system-process-count">
        <Activity size={13} aria-hidden="true" />
        <span>
          {t(
            `${formatCount(snapshot?.processes ?? 0)} processes · ${formatCount(snapshot?.network.interfaces ?? 0)} network ${plural(snapshot?.network.interfaces ?? 0, 'interface', 'interfaces')}`,
            `${formatCount(snapshot?.processes ?? 0)} 个进程 · ${formatCount(snapshot?.network.interfaces ?? 0)} 个网络接口`,
          )}
        </span>
        <MetricBar value={snapshot?.disk.activity ?? 0} tone="green" />
      </div>

      <ConfirmDialog
        open={chosen !== null}
        busy={stopping}
        icon={<Power size={22} aria-hidden="true" />}
        title={t('Stop this process?', '结束此进程？')}
        message={chosen ? `${chosen.name} · PID ${chosen.pid}` : ''}
        note={t(
          'Unsaved work in this process may be lost. System processes are refused.',
          '此进程中未保存的内容可能会丢失。系统关键进程会被拒绝结束。',
        )}
        confirmLabel={t('Stop process', '结束进程')}
        cancelLabel={t('Cancel', '取消')}
        onConfirm={() => void stop()}
        onClose={() => setChosen(null)}
      />
    </div>
  );
}

function GaugeHead({ tone, icon, name, line }: { tone: string; icon: ReactNode; name: string; line: string }) {
  return (
    <div className="system-gauge-head">
      <span className={`metric-icon tone-${tone}`}>{icon}</span>
      <div>
        <strong>{name}</strong>
        <CutText as="small" text={line} />
      </div>
    </div>
  );
}

function ProcessorCard({ snapshot }: { snapshot: SystemSnapshot | null }) {
  const { t } = useI18n();
  const cpu = snapshot?.cpu;
  const total = cpu?.total ?? 0;
  const load = cpu?.load[0] ?? 0;
  return (
    <div className="system-gauge-card">
      <GaugeHead
        tone="blue"
        icon={<Cpu size={18} aria-hidden="true" />}
        name={t('Processor', '处理器')}
        line={cpu?.brand || t('Reading processor…', '正在读取处理器…')}
      />
      <RingGauge value={total} size={168} stroke={13} tone="blue" label={t('Processor usage', '处理器占用')}>
        <strong className="gauge-number is-small">{Math.round(total)}%</strong>
        <span className="gauge-sub">{t('in use', '占用')}</span>
      </RingGauge>
      <div className="gauge-facts">
        <span>
          {t(
            `${cpu?.physical_cores ?? 0} physical / ${cpu?.logical_cores ?? 0} logical`,
            `${cpu?.physical_cores ?? 0} 物理 / ${cpu?.logical_cores ?? 0} 逻辑`,
          )}
        </span>
        <span>{t(`Load ${load.toFixed(2)}`, `负载 ${load.toFixed(2)}`)}</span>
      </div>
      <div className="core-bars">
        {(cpu?.per_core ?? []).slice(0, CORE_BARS).map((value, index) => {
          const p = Math.round(value);
          return (
            <span key={index} className={coreBarClass(value)} title={t(`Core ${index + 1}: ${p}%`, `核心 ${index + 1}: ${p}%`)}>
              <i style={{ height: `${Math.min(100, Math.max(6, value))}%` }} />
            </span>
          );
        })}
      </div>
    </div>
  );
}

function MemoryCard({ snapshot }: { snapshot: SystemSnapshot | null }) {
  const { t } = useI18n();
  const memory = snapshot?.memory;
  const share = memory ? percentOf(memory.used, memory.total) : 0;
  const available = memory ? formatBytes(memory.available) : '—';
  return (
    <div className="system-gauge-card">
      <GaugeHead
        tone="violet"
        icon={<Activity size={18} aria-hidden="true" />}
        name={t('Memory', '内存')}
        line={memory ? `${formatBytes(memory.used)} / ${formatBytes(memory.total)}` : t('Reading memory…', '正在读取内存…')}
      />
      <RingGauge value={share} size={168} stroke={13} tone="violet" label={t('Memory usage', '内存占用')}>
        <strong className="gauge-number is-small">{Math.round(share)}%</strong>
        <span className="gauge-sub">{memory ? t(`${available} free`, `${available} 可用`) : '—'}</span>
      </RingGauge>
      <div className="memory-split">
        <div>
          <span>{t('Used', '已用')}</span>
          <strong>{formatBytes(memory?.used ?? 0)}</strong>
        </div>
        <div>
          <span>{t('Swap', '交换')}</span>
          <strong>
            {formatBytes(memory?.swap_used ?? 0)}
            <small> / {formatBytes(memory?.swap_total ?? 0)}</small>
          </strong>
        </div>
      </div>
    </div>
  );
}

function ActivityCell({ arrow, direction, rate, label }: { arrow: string; direction: 'down' | 'up'; rate: number; label: string }) {
  return (
    <div>
      <span className={`activity-arrow is-${direction}`}>{arrow}</span>
      <strong>{formatRate(rate)}</strong>
      <small>{label}</small>
    </div>
  );
}

function ActivityCard({ snapshot }: { snapshot: SystemSnapshot | null }) {
  const { t, lang } = useI18n();
  const network = snapshot?.network;
  const disk = snapshot?.disk;
  return (
    <div className="system-gauge-card system-activity-card">
      <GaugeHead
        tone="green"
        icon={<Network size={18} aria-hidden="true" />}
        name={t('Network', '网络')}
        line={network?.primary || t('All interfaces', '全部接口')}
      />
      <div className="activity-pair">
        <ActivityCell arrow="↓" direction="down" rate={network?.rx_per_sec ?? 0} label={t('Download', '下载')} />
        <ActivityCell arrow="↑" direction="up" rate={network?.tx_per_sec ?? 0} label={t('Upload', '上传')} />
      </div>
      <div className="activity-divider" />
      <div className="activity-pair is-compact">
        <ActivityCell arrow="R" direction="down" rate={disk?.read_per_sec ?? 0} label={t('Disk read', '磁盘读取')} />
        <ActivityCell arrow="W" direction="up" rate={disk?.write_per_sec ?? 0} label={t('Disk write', '磁盘写入')} />
      </div>
      <div className="activity-uptime">
        <Timer size={14} aria-hidden="true" />
        {snapshot
          ? t(`Up for ${formatUptime(snapshot.uptime_secs, lang)}`, `已运行 ${formatUptime(snapshot.uptime_secs, lang)}`)
          : t('Sampling…', '正在采样…')}
      </div>
    </div>
  );
}

function BatteryPanel({ snapshot }: { snapshot: SystemSnapshot | null }) {
  const { t } = useI18n();
  const battery = snapshot?.battery;
  if (!battery || !battery.present) return null;
  const power = battery.charging
    ? t('Charging', '正在充电')
    : battery.on_ac
      ? t('Connected to power', '已接通电源')
      : t('On battery', '使用电池');
  const facts: [string, string][] = [];
  if (battery.health_percent !== null) facts.push([t('Health', '健康度'), `${battery.health_percent}%`]);
  if (battery.cycle_count !== null) facts.push([t('Cycles', '循环次数'), String(battery.cycle_count)]);
  if (battery.temperature_c !== null) facts.push([t('Temperature', '温度'), `${battery.temperature_c.toFixed(1)}°C`]);
  return (
    <div className="battery-panel">
      <div className="battery-icon">
        <BatteryCharging size={24} aria-hidden="true" />
      </div>
      <div className="battery-main">
        <span className="field-label">{t('Battery', '电池')}</span>
        <strong>{battery.percent}%</strong>
        <small>{power}</small>
      </div>
      <div className="battery-facts">
        {facts.map(([label, value]) => (
          <div key={label}>
            <span>{label}</span>
            <strong>{value}</strong>
          </div>
        ))}
      </div>
      <div className="battery-track">
        <span style={{ width: `${Math.min(100, Math.max(0, battery.percent))}%` }} />
      </div>
    </div>
  );
}

function VolumeRow({ volume }: { volume: Volume }) {
  const { t } = useI18n();
  const used = volume.total - volume.free;
  const share = percentOf(used, volume.total);
  const free = formatBytes(volume.free);
  const total = formatBytes(volume.total);
  return (
    <div className="volume-row">
      <span className="metric-icon tone-blue">
        <HardDrive size={17} aria-hidden="true" />
      </span>
      <div>
        <CutText as="strong" text={volume.name || volume.mount_point} />
        <span>{t(`${free} free of ${total}`, `${free} 可用，共 ${total}`)}</span>
        <UsageBar used={used} total={volume.total} tone={share > 88 ? 'red' : 'blue'} />
      </div>
      <b>{Math.round(share)}%</b>
    </div>
  );
}

function HostCard({ snapshot }: { snapshot: SystemSnapshot | null }) {
  const { t } = useI18n();
  const host = snapshot?.host;
  const line = host ? [...systemParts(host.os_name, host.os_version), host.arch].filter(Boolean).join(' · ') : '';
  return (
    <div className="host-card">
      <ShieldAlert size={17} aria-hidden="true" />
      <div>
        <strong>{host?.hostname || t('This computer', '这台电脑')}</strong>
        <CutText text={line} />
      </div>
    </div>
  );
}
