// The folder above a path, or null at a root and at a first-level folder.

/** "/Users/me/Documents" → "/Users/me"; "/", "/Users" → null; "C:\\a" → "C:\\". */
export function parentFolder(path: string): string | null {
  const trimmed = path.replace(/[\\/]+$/, '');
  const last = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (last <= 0) return null;
  if (last === 2 && /^[A-Za-z]:[\\/]/.test(trimmed)) return `${trimmed.slice(0, 2)}\\`;
  return trimmed.slice(0, last);
}
