import type { AnalysisResult } from '../types';
import { nowSeconds } from './fixtures';

export function simulatedAnalysis(): AnalysisResult {
  return {
    schemaVersion: '1.0.0',
    algorithmId: 'itu-r-bs1770-4-dj-v1',
    sourceFingerprint: 'demo_simulated_fp',
    analyzedTimestampUtc: nowSeconds(),
    integratedLufs: -16.5,
    shortTermMaxLufs: -13.2,
    shortTermPercentileLufs: -14,
    representativeDjLufs: -14,
    samplePeakDbfs: -0.4,
    truePeakDbtp: 0.2,
    isSilentOrInsufficient: false,
    warnings: ['DEMO_MODE: SIMULATED_ANALYSIS (NOT_A_REAL_MEASUREMENT)'],
    analyzerVersion: 'corvantis-analyzer 0.1.0 (DEMO)',
  };
}
