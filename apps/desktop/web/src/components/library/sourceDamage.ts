import type { AnalysisResult } from '../../bridge/types';

/** The analysis warning codes of a source whose decode was damaged. */
export const DECODE_ERRORS_SKIPPED = 'DECODE_ERRORS_SKIPPED';
export const DECODE_ENDED_EARLY = 'DECODE_ENDED_EARLY';

const DAMAGE_TEXT: Record<string, string> = {
  [DECODE_ENDED_EARLY]: 'Damaged source: its audio ends before the length the file states (it may be cut short)',
  [DECODE_ERRORS_SKIPPED]: 'Damaged source: parts of its audio could not be decoded and are left out',
};

/** What the analysis says of a damaged source, one line per warning, in the analysis's order. */
export function sourceDamageNotes(analysis: AnalysisResult | null | undefined): string[] {
  return (analysis?.warnings ?? []).flatMap((code) => (code in DAMAGE_TEXT ? [DAMAGE_TEXT[code]] : []));
}
