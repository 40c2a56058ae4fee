// What the import status bar shows for an import state, as plain functions.
import type { ImportState } from './importQueue';

/** The import's percent, or null when the phase has none. */
export function importPercent(state: ImportState): number | null {
  if (state.phase === 'complete') return 100;
  if (state.phase === 'scanning' || state.phase === 'idle' || state.phase === 'failed') return null;
  if (!state.total) return null;
  return Math.min(100, Math.floor((state.completed / state.total) * 100));
}

export function isImportWarning(state: ImportState): boolean {
  return state.phase === 'failed' || state.failed > 0 || Boolean(state.error);
}

export function importLabel(state: ImportState): string {
  switch (state.phase) {
    case 'idle':
      return 'Ready';
    case 'scanning':
      return 'Scanning folders…';
    case 'reading':
      return 'Reading tracks';
    case 'analyzing':
      return 'Analyzing tracks';
    case 'complete':
      if (state.empty) return 'No supported audio files found';
      if (state.ready + state.failed === 0 && state.skipped > 0) return 'No new tracks';
      return 'Import complete';
    case 'failed':
      return 'Import failed';
  }
}

export function importDetail(state: ImportState): string {
  if (state.phase === 'complete') {
    const parts = [`${state.ready} ready`];
    if (state.failed > 0) parts.push(`${state.failed} failed`);
    if (state.skipped > 0) parts.push(`${state.skipped} skipped`);
    return parts.join(' · ');
  }
  if (state.total !== undefined && state.total > 0) return `${state.completed} / ${state.total}`;
  return '';
}

export function importSummary(state: ImportState, lastBatchCount: number): string {
  if (state.phase === 'idle') return `Last batch: ${lastBatchCount} tracks`;
  if (state.phase === 'failed') return state.error ?? '';
  return importDetail(state);
}

/** What the live region announces: the label and, by phase, the error, detail or percent. */
export function importAnnouncement(state: ImportState): string {
  const label = importLabel(state);
  if (state.phase === 'failed') return `${label} · ${state.error ?? ''}`;
  if (state.phase === 'complete') {
    const previous = state.error ? ` · Previous import failed: ${state.error}` : '';
    return `${label} · ${importDetail(state)}${previous}`;
  }
  const percent = importPercent(state);
  return percent === null ? label : `${label} · ${Math.floor(percent / 10) * 10}%`;
}

/**
 * The status bar's file line: while an import runs, the file it reads or settled last (or
 * that the previous import failed); whenever none runs, the recent-activity line.
 */
export function importFileLine(state: ImportState, recentActivity: string): string {
  if (!state.busy) return recentActivity;
  if (state.currentFile !== undefined) return state.currentFile;
  return state.error && state.phase !== 'failed' ? 'Previous import failed' : '';
}
