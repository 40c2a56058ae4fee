// Small records for tests.
import type { AnalysisResult, SourceFile } from '../bridge/types';
import type { TrackItem } from '../model/trackItem';

export function sourceFile(path: string, container = path.split('.').pop() ?? 'wav'): SourceFile {
  const fileName = path.split(/[\\/]/).pop() ?? path;
  return {
    id: `file_${fileName}`,
    path,
    fileName,
    fileSizeBytes: 1000,
    modifiedTimestampUtc: 1,
    fingerprint: 'a'.repeat(64),
    container,
    codec: 'pcm_s16le',
    durationSeconds: 3,
    sampleRate: 44100,
    channels: 2,
    metadataSummary: { hasCoverArt: false, hasExistingReplayGain: false },
  };
}

export function analysis(overrides: Partial<AnalysisResult> = {}): AnalysisResult {
  return {
    schemaVersion: '1.0.0',
    algorithmId: 'itu-r-bs1770-4-dj-v1',
    sourceFingerprint: 'a'.repeat(64),
    analyzedTimestampUtc: 1,
    integratedLufs: -16,
    shortTermMaxLufs: -12,
    shortTermPercentileLufs: -14,
    representativeDjLufs: -14,
    samplePeakDbfs: -1,
    truePeakDbtp: -0.5,
    isSilentOrInsufficient: false,
    warnings: [],
    analyzerVersion: '1.4.1',
    ...overrides,
  };
}

export function track(path: string, overrides: Partial<TrackItem> = {}): TrackItem {
  return { id: path, source: sourceFile(path), stage: 'Ready', selected: false, ...overrides };
}
