// The ring gauge and the two thin bars.
import type { ReactNode } from 'react';
import type { Tone } from '../catalogue/categories';
import { percentOf } from '../format/format';

const clampPercent = (value: number) => (Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0);

export interface RingGaugeProps {
  value: number;
  size?: number;
  stroke?: number;
  tone?: Tone;
  children?: ReactNode;
  label?: string;
}

export function RingGauge({ value, size = 160, stroke = 12, tone = 'blue', children, label }: RingGaugeProps) {
  const held = clampPercent(value);
  const radius = (size - stroke) / 2;
  const circumference = 2 * Math.PI * radius;
  const centre = size / 2;
  return (
    <div
      className={`gauge tone-${tone}`}
      style={{ width: size, height: size }}
      role="img"
      aria-label={label ?? `${Math.round(held)}%`}
    >
      <svg width={size} height={size} viewBox={`0 0 ${size} ${size}`}>
        <circle className="gauge-track" cx={centre} cy={centre} r={radius} fill="none" strokeWidth={stroke} />
        <circle
          className="gauge-value"
          cx={centre}
          cy={centre}
          r={radius}
          fill="none"
          strokeWidth={stroke}
          strokeLinecap="round"
          strokeDasharray={circumference}
          strokeDashoffset={circumference * (1 - held / 100)}
          transform={`rotate(-90 ${centre} ${centre})`}
        />
      </svg>
      <div className="gauge-center">{children}</div>
    </div>
  );
}

export function MetricBar({ value, tone = 'blue' }: { value: number; tone?: Tone }) {
  return (
    <div className={`metric-bar tone-${tone}`}>
      <span style={{ width: `${clampPercent(value)}%` }} />
    </div>
  );
}

export function UsageBar({ used, total, tone = 'blue' }: { used: number; total: number; tone?: Tone }) {
  return (
    <div className={`usage-bar tone-${tone}`}>
      <span style={{ width: `${percentOf(used, total)}%` }} />
    </div>
  );
}
