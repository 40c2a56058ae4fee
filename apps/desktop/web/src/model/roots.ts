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

/**
 * A path in the form roots are compared in: "/" only, no trailing separator. Case is kept: two
 * names that differ only in case are two folders.
 */
export function normalizeRootPath(path: string): string {
  return path.replace(/\\/g, '/').replace(/\/+$/, '');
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
  return countNormalized(roots, paths.map(normalizeRootPath));
}

function countNormalized(roots: readonly string[], normalized: readonly string[], from = 0): Record<string, number> {
  const counts: Record<string, number> = {};
  for (const root of roots) {
    const folder = normalizeRootPath(root);
    let count = 0;
    for (let index = from; index < normalized.length; index += 1) {
      if (isNormalizedPathInFolder(normalized[index], folder)) count += 1;
    }
    counts[root] = count;
  }
  return counts;
}

/** `countPathsInRoots` that keeps its last answer and carries it to the next list of paths. */
export type RootCounter = (roots: readonly string[], paths: readonly string[]) => Record<string, number>;

/**
 * A counter for a library that grows in steps: a path at the position where the last list had
 * the same path is not normalised again, and when only paths were added at the end (an import
 * joining) with the same roots, the counts grow by the added paths only.
 */
export function createRootCounter(): RootCounter {
  let last: { roots: readonly string[]; paths: readonly string[]; normalized: string[]; counts: Record<string, number> } | null =
    null;
  return (roots, paths) => {
    if (last && last.roots === roots && last.paths === paths) return last.counts;
    const before = last;
    let kept = 0;
    if (before) {
      const shared = Math.min(before.paths.length, paths.length);
      while (kept < shared && before.paths[kept] === paths[kept]) kept += 1;
    }
    const normalized = before ? before.normalized.slice(0, kept) : [];
    for (let index = kept; index < paths.length; index += 1) {
      const path = paths[index];
      const earlier = before && index < before.paths.length && before.paths[index] === path;
      normalized.push(earlier ? before.normalized[index] : normalizeRootPath(path));
    }
    const grown = before !== null && kept === before.paths.length && sameRoots(before.roots, roots);
    let counts: Record<string, number>;
    if (grown) {
      const added = countNormalized(roots, normalized, kept);
      counts = {};
      for (const root of roots) counts[root] = before.counts[root] + added[root];
    } else {
      counts = countNormalized(roots, normalized);
    }
    last = { roots, paths, normalized, counts };
    return counts;
  };
}

function sameRoots(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((root, index) => root === b[index]);
}
