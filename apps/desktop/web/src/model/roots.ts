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

function isNormalizedPathInFolder(normalized: string, folder: string): boolean {
  return normalized === folder || normalized.startsWith(`${folder}/`);
}

/**
 * Whether a path lies in the root: it is the root itself or continues it after a separator,
 * so "C:\Music" holds "C:\Music\a.wav" but not "C:\Music2\a.wav".
 */
export function isPathInRoot(path: string, root: string): boolean {
  return isNormalizedPathInFolder(normalizeRootPath(path), normalizeRootPath(root));
}

/** Per root, how many of the paths lie in it. */
export function countPathsInRoots(roots: readonly string[], paths: readonly string[]): Record<string, number> {
  const normalized = paths.map(normalizeRootPath);
  const counts: Record<string, number> = {};
  for (const root of roots) {
    const folder = normalizeRootPath(root);
    counts[root] = normalized.filter((path) => isNormalizedPathInFolder(path, folder)).length;
  }
  return counts;
}
