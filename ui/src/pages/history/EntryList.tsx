// The entries of an open run. A run may hold a hundred thousand of them, so
// only the rows in and near the visible part of the list's own scrolling box
// are in the document; the box keeps the height of all of them.
import { ExternalLink } from 'lucide-react';
import { observeElementRect, useVirtualizer } from '@tanstack/react-virtual';
import { useRef } from 'react';
import type { LedgerEntry, Session } from '../../bridge';
import { entryKindText } from '../../catalogue/texts';
import { ellipsizeMiddle, formatBytes } from '../../format/format';
import { useI18n } from '../../i18n/useI18n';
import { revealQuietly } from '../reveal';
import { entrySize } from './runFacts';
import { CutText } from '../../components';
import { causeLabel, causeOf, causeText } from './unknownCause';

/** A row's usual height in pixels, and the box's visible height before it is measured. */
const ENTRY_HEIGHT = 44;
const BOX_HEIGHT = 255;

export function EntryList({ run }: { run: Session }) {
  const boxRef = useRef<HTMLDivElement>(null);
  const entries = run.entries;
  // The virtualizer is read afresh on every render of this list; nothing memoises what it answers.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => boxRef.current,
    estimateSize: () => ENTRY_HEIGHT,
    // A row not laid out (no layout engine) keeps the usual height.
    measureElement: (element) => element.getBoundingClientRect().height || ENTRY_HEIGHT,
    getItemKey: (n) => `${(entries[n] as LedgerEntry).path}-${n}`,
    overscan: 8,
    initialRect: { width: 0, height: BOX_HEIGHT },
    // A box not laid out (no layout engine, a hidden page) keeps its usual height.
    observeElementRect: (instance, report) =>
      observeElementRect(instance, (rect) => report(rect.height > 0 ? rect : { width: rect.width, height: BOX_HEIGHT })),
  });
  return (
    <div ref={boxRef} className="history-entries">
      <div className="history-entries-space" style={{ position: 'relative', height: virtualizer.getTotalSize() }}>
        {virtualizer.getVirtualItems().map((row) => (
          <div
            key={row.key}
            ref={virtualizer.measureElement}
            data-index={row.index}
            style={{ position: 'absolute', top: 0, left: 0, right: 0, transform: `translateY(${row.start}px)` }}
          >
            <EntryRow entry={entries[row.index] as LedgerEntry} trashRun={run.mode === 'trash'} />
          </div>
        ))}
      </div>
    </div>
  );
}

function EntryRow({ entry, trashRun }: { entry: LedgerEntry; trashRun: boolean }) {
  const { t } = useI18n();
  const reveal = t('Show in Finder', '在访达中显示');
  // In a run that moved items to the Trash, an entry without a Trash place was
  // already in a Trash and went for good. One put back is no longer in the
  // Trash, nor is one the user took out or emptied since. Where its Trash
  // cannot be looked at now, nothing is said of the item but that, and why.
  const unknown = !entry.restored && entry.trash_path && entry.in_trash !== false && entry.trash_state === 'unknown';
  const where = entry.restored
    ? t('put back', '已放回')
    : entry.trash_path
      ? entry.in_trash === false
        ? t('no longer in Trash', '已不在废纸篓')
        : unknown
          ? causeLabel(causeOf(entry.unknown?.code), t)
          : t('in Trash', '位于废纸篓')
      : trashRun
        ? t('removed permanently', '已永久删除')
        : '';
  return (
    <div className="history-entry">
      <span className="history-entry-dot" />
      <span className="history-entry-copy">
        <CutText as="strong" text={entry.display_path ?? entry.path}>
          {ellipsizeMiddle(entry.display_path ?? entry.path, 78)}
        </CutText>
        <small title={unknown ? causeText(entry.unknown, t) : undefined}>
          {entryKindText(entry.category, entry.kind, t)}
          {where ? ` · ${where}` : ''}
        </small>
      </span>
      <span>{formatBytes(entrySize(entry))}</span>
      <button type="button" className="row-reveal" title={reveal} aria-label={reveal} onClick={() => revealQuietly(entry.path)}>
        <ExternalLink size={13} aria-hidden="true" />
      </button>
    </div>
  );
}
