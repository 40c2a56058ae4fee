import { lastPathSegment } from '../paths';
import type { DiscoveryResult, ImportProgress } from '../types';
import { isSimulatedSourceGone, simulatedSource } from './source';

/** Probes every path with the simulated probe, reporting the scan and the reading as the desktop does when asked. */
export function simulatedDiscovery(
  paths: readonly string[],
  requestId?: string,
  onProgress?: (progress: ImportProgress) => void,
): DiscoveryResult {
  const report = requestId !== undefined && onProgress !== undefined ? onProgress : undefined;
  report?.({ requestId: requestId!, phase: 'scanning', completed: 0, total: null, currentFile: null });
  // A path that is not there gives no record.
  paths = paths.filter((path) => !isSimulatedSourceGone(path));
  const total = paths.length;
  report?.({ requestId: requestId!, phase: 'reading', completed: 0, total, currentFile: null });
  const succeeded = paths.map((path, index) => {
    const source = simulatedSource(path);
    report?.({
      requestId: requestId!,
      phase: 'reading',
      completed: index + 1,
      total,
      currentFile: lastPathSegment(path),
    });
    return source;
  });
  return { succeeded, failures: [] };
}
