import { CommandFailure } from '../errors';
import { joinOutputPath } from '../paths';
import { simulatedOutputExists } from './outputs';
import type {
  AnalysisResult,
  PlanAnswersPiece,
  PlanSettingsValues,
  ProcessingMode,
  ProcessingPath,
  ProcessingPlan,
  SourceFile,
} from '../types';

export interface LocalPlanRequest extends PlanSettingsValues {
  sourceFile: SourceFile;
  analysis: AnalysisResult;
}

function choosePath(container: string, mode: ProcessingMode, allowFrameGain: boolean): ProcessingPath {
  const kind = container.toLowerCase();
  if (kind === 'mp3' && allowFrameGain && mode === 'PreserveDynamics') return 'LossyFrameGain';
  if (kind === 'flac') return 'LosslessReencode';
  if (kind === 'wav' || kind === 'aiff' || kind === 'aif') return 'PcmRewrite';
  return 'LossyReencode';
}

/** The plan rule the browser uses in place of the back end's. */
export function localPlan(request: LocalPlanRequest): ProcessingPlan {
  const { sourceFile, analysis, targetLufs, ceilingDbtp, mode } = request;
  if (analysis.isSilentOrInsufficient) {
    throw new CommandFailure('Cannot plan processing: track is silent or insufficient', 'Other');
  }
  const loudness = analysis.representativeDjLufs ?? analysis.integratedLufs ?? -70;
  const peak = analysis.truePeakDbtp ?? 0;
  const requested = targetLufs - loudness;
  const headroom = ceilingDbtp - peak;
  const achievable = Math.min(requested, headroom);
  const applied = mode === 'PreserveDynamics' ? achievable : requested;
  const shortfall = mode === 'PreserveDynamics' ? Math.max(0, requested - applied) : 0;
  const selectedPath = choosePath(sourceFile.container, mode, request.allowFrameGain);
  const warnings = ['DEMO_MODE: SIMULATED_PLAN'];
  const destinationPath = joinOutputPath(request.destinationDir, sourceFile.fileName);
  return {
    sourceFileId: sourceFile.id,
    targetLufs,
    truePeakCeilingDbtp: ceilingDbtp,
    mode,
    requestedGainDb: requested,
    gainAchievableWithoutLimitingDb: achievable,
    appliedGainDb: applied,
    shortfallDb: shortfall,
    selectedPath,
    reEncodingRequired: selectedPath === 'LosslessReencode' || selectedPath === 'LossyReencode',
    destinationPath,
    predictedOutputTruePeakDbtp: peak + applied,
    warnings,
    neutralizeReplaygain: request.neutralizeReplayGain,
    allowFrameGain: request.allowFrameGain,
    destinationExists: simulatedOutputExists(destinationPath),
  };
}

/** `localPlan` for each track at the same settings, as one piece of answers. */
export function localPlans(
  tracks: ReadonlyArray<Pick<LocalPlanRequest, 'sourceFile' | 'analysis'>>,
  settings: Omit<LocalPlanRequest, 'sourceFile' | 'analysis'>,
): PlanAnswersPiece {
  const answers = tracks.map((track) => {
    try {
      return { plan: localPlan({ ...settings, ...track }), error: null };
    } catch (error) {
      return { plan: null, error: error instanceof Error ? error.message : String(error) };
    }
  });
  return { offset: 0, answers };
}
