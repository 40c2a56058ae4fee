import type { OutputVerification, ProcessingPlan } from '../types';
import { writeSimulatedOutput } from './outputs';

export function simulatedVerification(plan: ProcessingPlan): OutputVerification {
  writeSimulatedOutput(plan.destinationPath);
  return {
    sourceFingerprint: 'demo_fingerprint_sha256',
    outputFingerprint: 'demo_out_fp',
    actualProcessingMethod: 'DEMO_SIMULATION_ONLY',
    outputIntegratedLufs: plan.targetLufs,
    outputRepresentativeDjLufs: plan.targetLufs,
    outputSamplePeakDbfs: -1,
    outputTruePeakDbtp: -1,
    targetDifferenceDb: 0,
    peakCeilingCompliant: true,
    metadataVerified: false,
    sampleDurationSource: 2646000,
    sampleDurationOutput: 2646000,
    sampleAlignmentMatch: false,
    outputDecodable: 'Passed',
    frameCountMatch: 'Passed',
    metadataPreservation: 'NotChecked',
    timingAlignment: 'NotChecked',
    truePeakCompliant: 'Passed',
    targetDeviationCompliant: 'Passed',
    verificationStatus: 'PassedWithWarnings',
    warnings: ['DEMO_MODE: SIMULATED_RUN_IN_BROWSER (NOT_A_REAL_ENGINE_VERIFICATION)'],
    engineVersion: 'corvantis-processor 0.1.0 (DEMO)',
  };
}
