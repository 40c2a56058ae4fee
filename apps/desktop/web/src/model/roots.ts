// Saved music roots: the folders the user loads tracks from, kept as typed, and the one
// rule that decides which library paths belong to a root.
import { readRootMusicFolders, writeRootMusicFolders } from '../bridge/storage';

/** Appends a non-blank root not yet saved (exact comparison); answers the saved list. */
export function addRootFolder(path: string): string[] {
  const roots = readRootMusicFolders();
  if (path.trim() === '' || roots.includes(path)) return roots;
  const next = [...roots, path];
  writeRootMusicFolders(next);
  return readRootMusicFolders();
}

/** Removes every entry equal to the root; answers the saved list. */
export function removeRootFolder(path: string): string[] {
  const next = readRootMusicFolders().filter((root) => root !== path);
  writeRootMusicFolders(next);
  return readRootMusicFolders();
}

/** The root's last folder name, or the whole root when it has none. */
export function rootDisplayName(root: string): string {
  const trimmed = root.replace(/[\\/]+$/, '');
  const parts = trimmed.split(/[\\/]/);
  const last = parts[parts.length - 1] ?? '';
  return last === '' ? root : last;
}

/** A path in the form roots are compared in: lower case, "/" only, no trailing separator. */
export function normalizeRootPath(path: string): string {
  return path.toLowerCase().replace(/\\/g, '/').replace(/\/+$/, '');
}

/**
 * Whether a path lies in the root: it is the root itself or continues it after a separator,
 * so "C:\Music" holds "C:\Music\a.wav" but not "C:\Music2\a.wav".
 */
export function isPathInRoot(path: string, root: string): boolean {
  const folder = normalizeRootPath(root);
  const normalized = normalizeRootPath(path);
  return normalized === folder || normalized.startsWith(`${folder}/`);
}

/** Per root, how many of the paths lie in it. */
export function countPathsInRoots(roots: readonly string[], paths: readonly string[]): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const root of roots) counts[root] = paths.filter((path) => isPathInRoot(path, root)).length;
  return counts;
}
