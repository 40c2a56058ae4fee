// The outputs the simulation has written this page load: like files on disk, a second
// render to the same path is refused, and a plan says whether its path is taken.
import { CommandFailure } from '../errors';

const written = new Set<string>();

export function simulatedOutputExists(path: string): boolean {
  return written.has(path);
}

/** Records an output; fails as the back end does when the path is taken already. */
export function writeSimulatedOutput(path: string): void {
  if (written.has(path)) throw new CommandFailure(`Destination file already exists: ${path}`, 'DestinationExists');
  written.add(path);
}
