// The card of a running job: phase title, count, bar and detail line.
import { LoaderCircle } from 'lucide-react';
import type { ProgressView } from '../bridge/types';
import { phaseTitle } from '../catalogue/texts';
import { formatCount } from '../format/format';
import { useI18n } from '../i18n/useI18n';
import { Button } from './controls';

export interface ProgressCardProps {
  progress: ProgressView | null | undefined;
  title: string;
  onCancel?: () => void;
  compact?: boolean;
}

export function ProgressCard({ progress, title, onCancel, compact = false }: ProgressCardProps) {
  const { t } = useI18n();
  const heading = phaseTitle(progress?.phase, t) ?? title;
  const total = progress?.total ?? 0;
  const done = progress?.done ?? 0;
  const share = total > 0 ? Math.min(100, Math.max(0, (done / total) * 100)) : null;
  const detail = progress?.detail || progress?.subject || '';
  const line = detail || t('Working safely in the background…', '正在后台安全处理…');

  return (
    <section className={compact ? 'progress-card is-compact' : 'progress-card'}>
      <div className="progress-orbit" aria-hidden="true">
        <span />
        <span />
        <span />
        <LoaderCircle size={24} className="spin" />
      </div>
      <div className="progress-copy">
        <div className="progress-title-row">
          <strong>{heading}</strong>
          {total > 0 && (
            <span className="progress-count">
              {formatCount(done)} / {formatCount(total)}
            </span>
          )}
        </div>
        <div
          className={share === null ? 'progress-track is-indeterminate' : 'progress-track'}
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={share ?? undefined}
        >
          <span style={share === null ? undefined : { width: `${share}%` }} />
        </div>
        <div className="progress-detail" title={detail}>
          {line}
        </div>
      </div>
      {onCancel && (
        <Button variant="ghost" size="sm" onClick={onCancel}>
          {t('Cancel', '取消')}
        </Button>
      )}
    </section>
  );
}
