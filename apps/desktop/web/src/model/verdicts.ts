// The loudness meter's scale and the two verdicts on a verified output.
import type { CheckStatus, OutputVerification, ProcessingPlan } from '../bridge/types';

export type VerdictVariant = 'success' | 'warning' | 'info' | 'danger';

export interface Verdict {
  variant: VerdictVariant;
  text: string;
}

export const VERDICT_BADGE_CLASS: Record<VerdictVariant, string> = {
  success: 'badge-green',
  warning: 'badge-amber',
  info: 'badge-cyan',
  danger: 'badge-red',
};

/** Position on the fixed -24..0 LUFS scale in whole percent (halves round up). */
export function meterPosition(value: number): number {
  if (value <= -24) return 0;
  if (value >= 0) return 100;
  return Math.round(((value + 24) / 24) * 100);
}

/** The target a verification is judged against. */
export function verdictTarget(plan: ProcessingPlan | null | undefined, verification: OutputVerification | null | undefined): number {
  if (plan) return plan.targetLufs;
  const integrated = verification?.outputIntegratedLufs;
  const difference = verification?.targetDifferenceDb;
  if (typeof integrated === 'number' && typeof difference === 'number') return integrated - difference;
  return -14;
}

/** The ceiling a verification is judged against. */
export function verdictCeiling(plan: ProcessingPlan | null | undefined, verification: OutputVerification | null | undefined): number {
  if (plan) return plan.truePeakCeilingDbtp;
  const peak = verification?.outputTruePeakDbtp;
  return typeof peak === 'number' ? peak : -1;
}

const LIMITED_WORDS = ['headroom', 'shortfall', 'limited'];

export function loudnessVerdict(verification: OutputVerification, target: number): Verdict {
  const d = verification.targetDifferenceDb ?? 0;
  const limited = verification.warnings.some((warning) => {
    const text = warning.toLowerCase();
    return LIMITED_WORDS.some((word) => text.includes(word));
  });
  if (limited || verification.targetDeviationCompliant === 'PassedWithWarnings') {
    return { variant: 'warning', text: `⚠ Headroom Shortfall (+${Math.abs(d).toFixed(2)} dB limited)` };
  }
  if (Math.abs(d) <= 0.15 && verification.targetDeviationCompliant === 'Passed') {
    return {
      variant: 'success',
      text: `✓ Target Compliant (${target.toFixed(1)} LUFS · Δ ${d >= 0 ? '+' : ''}${d.toFixed(2)} LU)`,
    };
  }
  return { variant: 'danger', text: `✖ Loudness Deviation (${d > 0 ? '+' : ''}${d.toFixed(2)} LU)` };
}

export function peakVerdict(verification: OutputVerification, ceiling: number): Verdict {
  const peak = verification.outputTruePeakDbtp;
  const excess = typeof peak === 'number' ? Math.max(0, peak - ceiling) : 0;
  // A small tolerance keeps binary rounding (-0.96 - -1.0 = 0.0400...01) on the passing side.
  if (excess <= 0.05 + 1e-9 && verification.truePeakCompliant === 'Passed') {
    return { variant: 'info', text: `✓ Ceiling Preserved (${ceiling.toFixed(2)} dBTP)` };
  }
  return { variant: 'danger', text: `✖ Ceiling Exceeded (+${excess.toFixed(2)} dB)` };
}

/** The badge colour of a check's value: green, amber, red, or the given fallback. */
export function checkBadgeClass(status: CheckStatus | string | null | undefined, fallback = 'badge-muted'): string {
  if (status === 'Passed') return 'badge-green';
  if (status === 'PassedWithWarnings') return 'badge-amber';
  if (status === 'Failed') return 'badge-red';
  return fallback;
}

/** "Mono (1)", "Stereo (2)", otherwise the count and " channels" (so 6 reads "6 channels"). */
export function channelsLabel(channels: number): string {
  if (channels === 1) return 'Mono (1)';
  if (channels === 2) return 'Stereo (2)';
  return `${channels} channels`;
}

/** Whether rendering the plan re-encodes, and how. */
export function reEncodingLabel(plan: Pick<ProcessingPlan, 'reEncodingRequired' | 'selectedPath'>): string {
  if (!plan.reEncodingRequired) return 'No (Bitstream/PCM)';
  return plan.selectedPath === 'LossyReencode' ? 'Yes (Lossy)' : 'Yes (Lossless)';
}
