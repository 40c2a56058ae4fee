// The outputs the simulation has written this page load: like files on disk, a second
// render to the same path is refused, and a plan says whether its path is taken.
import { CommandFailure } from '../errors';
import type { PathLook } from '../types';

const written = new Set<string>();

export function simulatedOutputExists(path: string): boolean {
  return written.has(path);
}

/** Records an output; fails as the back end does when the path is taken already. */
export function writeSimulatedOutput(path: string): void {
  if (written.has(path)) throw new CommandFailure(`Destination file already exists: ${path}`, 'DestinationExists');
  written.add(path);
}

/**
 * The browser has no disk: its sources are always there, and the outputs it wrote stay; a path
 * looked at is a file that is there.
 */
export function simulatedLooks(paths: readonly string[]): PathLook[] {
  return paths.map((path) => ({
    path,
    kind: 'file',
    sizeBytes: null,
    modifiedTimestampUtc: null,
    error: null,
    errorKind: null,
  }));
}
