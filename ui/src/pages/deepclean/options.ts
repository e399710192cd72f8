// The deep-clean scan options as the page's fields hold them.
import type { ScanOptions } from '../../workspaces';

/** One folder per line (LF or CRLF), each trimmed, blank lines dropped. */
export function parseRoots(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line.length > 0);
}

/** The age field's number, at least 0; 0 when it is empty or not a finite number. */
export function ageFromField(value: string): number {
  const number = value.trim() === '' ? Number.NaN : Number(value);
  return Number.isFinite(number) ? Math.max(0, number) : 0;
}

/**
 * The minimum age the scan command takes: whole days. A fraction is rounded
 * up, so nothing younger than the typed age is offered; 0 sends null, and the
 * command then applies the settings' own minimum age.
 */
export function ageForScan(days: number): number | null {
  const whole = Math.ceil(days);
  return Number.isFinite(whole) && whole > 0 ? whole : null;
}

export function scanOptions(rootsText: string, ageField: string, force: boolean): ScanOptions {
  return { roots: parseRoots(rootsText), minAgeDays: ageForScan(ageFromField(ageField)), force };
}
