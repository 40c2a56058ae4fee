// Plans and verifications for the library views' tests.
import type { OutputVerification, ProcessingPlan } from '../bridge/types';

export function plan(overrides: Partial<ProcessingPlan> = {}): ProcessingPlan {
  return {
    sourceFileId: 'file_x',
    targetLufs: -14,
    truePeakCeilingDbtp: -1,
    mode: 'PreserveDynamics',
    requestedGainDb: 0,
    gainAchievableWithoutLimitingDb: 0,
    appliedGainDb: 0,
    shortfallDb: 0,
    selectedPath: 'PcmRewrite',
    reEncodingRequired: false,
    destinationPath: '/out/x.wav',
    predictedOutputTruePeakDbtp: -1,
    warnings: [],
    neutralizeReplaygain: true,
    allowFrameGain: true,
    ...overrides,
  };
}

export function verification(overrides: Partial<OutputVerification> = {}): OutputVerification {
  return {
    sourceFingerprint: 'a'.repeat(64),
    outputFingerprint: 'b'.repeat(64),
    actualProcessingMethod: 'PcmRewrite',
    outputIntegratedLufs: -12,
    outputRepresentativeDjLufs: -12,
    outputSamplePeakDbfs: -2,
    outputTruePeakDbtp: -1.5,
    targetDifferenceDb: 0,
    peakCeilingCompliant: true,
    metadataVerified: true,
    sampleDurationSource: 100,
    sampleDurationOutput: 100,
    sampleAlignmentMatch: true,
    outputDecodable: 'Passed',
    frameCountMatch: 'Passed',
    metadataPreservation: 'Passed',
    timingAlignment: 'Passed',
    truePeakCompliant: 'Passed',
    targetDeviationCompliant: 'Passed',
    verificationStatus: 'Passed',
    warnings: [],
    engineVersion: '1.4.1',
    ...overrides,
  };
}
