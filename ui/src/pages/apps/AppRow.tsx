// One installed application in the list: initial, name, id or path, size.
import { ChevronRight, Play } from 'lucide-react';
import type { AppInfo } from '../../bridge';
import { appSourceText } from '../../catalogue/messages';
import { ellipsizeMiddle, formatBytes } from '../../format/format';
import { useI18n } from '../../i18n/useI18n';
import { CutText } from '../../components';

/** The badge letter: the trimmed name's first character in upper case, "?" without a name. */
export function glyphOf(name: string): string {
  const first = Array.from(name.trim())[0];
  return first ? first.toUpperCase() : '?';
}

export interface AppRowProps {
  app: AppInfo;
  selected: boolean;
  onSelect: () => void;
}

export function AppRow({ app, selected, onSelect }: AppRowProps) {
  const { t } = useI18n();
  // Names, ids and versions can be longer than their place: each cut text has its whole text as its tooltip.
  const idLine = app.bundle_id ? app.bundle_id : app.path;
  const meta = app.version ? `v${app.version}` : appSourceText(app.source, t);
  return (
    <button type="button" className={selected ? 'app-row is-selected' : 'app-row'} aria-pressed={selected} onClick={onSelect}>
      <span className="app-glyph" aria-hidden="true">
        {glyphOf(app.name)}
      </span>
      <span className="app-row-copy">
        <span className="app-row-title">
          <CutText as="strong" text={app.name} />
          {app.running && (
            <span className="status-chip is-live">
              <Play size={10} fill="currentColor" aria-hidden="true" />
              {t('Running', '运行中')}
            </span>
          )}
        </span>
        <CutText text={idLine}>{app.bundle_id ? app.bundle_id : ellipsizeMiddle(app.path, 45)}</CutText>
      </span>
      <span className="app-row-meta">
        <b>{formatBytes(app.size)}</b>
        <CutText as="small" text={meta} />
      </span>
      <ChevronRight size={16} aria-hidden="true" />
    </button>
  );
}
