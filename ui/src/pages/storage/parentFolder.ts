// The folder above a path, or null at a root and at a first-level folder.

/**
 * "/Users/me/Documents" → "/Users/me"; "/", "/Users" → null. Paths here are
 * POSIX: "/" is the only separator and "\" is a character of a name. A path
 * key (`path_key`) never escapes "/", so its parent is found the same way.
 */
export function parentFolder(path: string): string | null {
  const trimmed = path.replace(/\/+$/, '');
  const last = trimmed.lastIndexOf('/');
  if (last <= 0) return null;
  return trimmed.slice(0, last).replace(/\/+$/, '') || null;
}
