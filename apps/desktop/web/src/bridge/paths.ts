// Folder and file-name helpers for output paths.

function platformText(): string {
  if (typeof navigator === 'undefined') return '';
  return (navigator.platform || navigator.userAgent || '').toLowerCase();
}

/** The destination shown before the back end answers, and the browser's answer. */
export function guessDefaultOutputDir(): string {
  return platformText().includes('win')
    ? 'C:\\Music\\Corvantis_Normalized'
    : '~/Music/Corvantis_Normalized';
}

/** Joins a folder and a file name with the folder's own separator. */
export function joinOutputPath(folder: string, fileName: string): string {
  const separator = folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
  const trimmed = folder.replace(/[\\/]+$/, '');
  return trimmed === '' ? fileName : `${trimmed}${separator}${fileName}`;
}

/** The last segment of a path, split at "/" and "\". */
export function lastPathSegment(path: string): string {
  const parts = path.split(/[\\/]/);
  return parts[parts.length - 1] ?? '';
}
