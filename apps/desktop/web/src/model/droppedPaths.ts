// The two rules for files dropped on the page.
/** What a drop's file objects may carry: the desktop shell adds the full path. */
export interface DroppedFileLike {
  name?: unknown;
  path?: unknown;
}

/**
 * The paths of dropped files, in order: each file's non-empty `path`, else (in the
 * browser simulation only) its name. Folders and other files are kept: the import filters.
 */
export function droppedPaths(files: ArrayLike<DroppedFileLike> | null | undefined, simulation: boolean): string[] {
  const paths: string[] = [];
  for (const file of Array.from(files ?? [])) {
    const path = typeof file.path === 'string' && file.path !== '' ? file.path : simulation ? file.name : undefined;
    if (typeof path === 'string' && path !== '') paths.push(path);
  }
  return paths;
}

/**
 * The page event a desktop drop raises at the element under the pointer (it bubbles). A drop
 * target that takes the paths cancels it; an uncancelled drop is imported as a whole.
 */
export const DESKTOP_DROP_EVENT = 'corvantis-desktop-drop';

export interface DesktopDropDetail {
  paths: string[];
}

const AUDIO_PATH = /\.(wav|aif|aiff|flac|mp3|m4a|aac)$/i;

/** The dropped paths that name an audio file by extension (any letter case). */
export function acceptedAudioPaths(paths: readonly string[]): string[] {
  return paths.filter((path) => AUDIO_PATH.test(path));
}
