// Recorded runs for tests and the preview.
import type { LedgerEntry, Session } from '../../bridge';

export function ledgerEntry(path: string, overrides: Partial<LedgerEntry> = {}): LedgerEntry {
  return {
    path,
    kind: 'path',
    logical: 4_000_000,
    allocated: 4_096_000,
    trash_path: `/Users/me/.Trash/${path.split('/').pop() ?? 'item'}`,
    category: 'caches',
    display_path: path.replace(/^\/Users\/me(?=\/|$)/, '~'),
    ...overrides,
  };
}

export function sampleRun(id: string, overrides: Partial<Session> = {}): Session {
  return {
    id,
    started: '2026-12-14T09:41:07+01:00',
    command: 'Palvo · Cleanup',
    mode: 'trash',
    logical_freed: 1_200_000_000,
    allocated_freed: 1_250_000_000,
    removed: 12,
    failed: 0,
    entries: [ledgerEntry('/Users/me/Library/Caches/com.example.editor'), ledgerEntry('/Users/me/Library/Logs/old.log', { category: null, kind: 'file' })],
    duration_ms: 1234,
    restored: false,
    ...overrides,
  };
}
