// Generated library entries for the benchmark: varied formats, stages and figures.
import type { TrackItem } from '../src/model/trackItem';
import type { TrackStage } from '../src/bridge/types';

const CONTAINERS = ['wav', 'flac', 'mp3', 'm4a', 'aiff'];
const STAGES: TrackStage[] = ['Ready', 'Ready', 'Ready', 'Completed', 'Failed', 'Analyzing', 'Queued', 'CompletedWithWarnings'];
const WORDS = ['Neon', 'Pulse', 'Velocity', 'Drift', 'Echo', 'Nova', 'Vector', 'Shadow', 'Prism', 'Orbit', 'Signal', 'Tide'];

/** A deterministic pseudo-random sequence, so every run measures the same library. */
function sequence(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

export function generateTracks(count: number): TrackItem[] {
  const random = sequence(20260101);
  const pick = <T,>(list: readonly T[]) => list[Math.floor(random() * list.length)];
  return Array.from({ length: count }, (_, index) => {
    const container = pick(CONTAINERS);
    const fileName = `track_${String(index).padStart(5, '0')}.${container}`;
    const path = `/library/${pick(WORDS).toLowerCase()}/${fileName}`;
    const stage = pick(STAGES);
    const analysed = stage !== 'Queued' && random() > 0.05;
    const dj = -6 - random() * 18;
    const truePeak = -3 + random() * 3.5;
    const gain = -12 - dj;
    const shortfall = random() > 0.8 ? random() * 4 : 0;
    return {
      id: path,
      source: {
        id: `file_${index}`,
        path,
        fileName,
        fileSizeBytes: 1_000_000 + index,
        modifiedTimestampUtc: 1,
        fingerprint: index.toString(16).padStart(64, '0'),
        container,
        codec: container,
        durationSeconds: 120 + random() * 400,
        sampleRate: random() > 0.5 ? 44100 : 48000,
        channels: 2,
        metadataSummary: {
          title: random() > 0.2 ? `${pick(WORDS)} ${pick(WORDS)} ${index}` : null,
          artist: random() > 0.3 ? `${pick(WORDS)} Collective` : null,
          hasCoverArt: random() > 0.4,
          hasExistingReplayGain: false,
        },
      },
      analysis: analysed
        ? {
            schemaVersion: '1.0.0',
            algorithmId: 'itu-r-bs1770-4-dj-v1',
            sourceFingerprint: '',
            analyzedTimestampUtc: 1,
            integratedLufs: dj - 1,
            shortTermMaxLufs: dj + 3,
            shortTermPercentileLufs: dj,
            representativeDjLufs: dj,
            samplePeakDbfs: truePeak - 0.4,
            truePeakDbtp: truePeak,
            isSilentOrInsufficient: false,
            warnings: [],
            analyzerVersion: '1.4.1',
          }
        : null,
      plan: analysed
        ? {
            sourceFileId: `file_${index}`,
            targetLufs: -12,
            truePeakCeilingDbtp: -1,
            mode: 'PreserveDynamics',
            requestedGainDb: gain,
            gainAchievableWithoutLimitingDb: gain - shortfall,
            appliedGainDb: gain - shortfall,
            shortfallDb: shortfall,
            selectedPath: 'PcmRewrite',
            reEncodingRequired: false,
            destinationPath: `/out/${fileName}`,
            predictedOutputTruePeakDbtp: truePeak + gain - shortfall,
            warnings: [],
            neutralizeReplaygain: true,
            allowFrameGain: true,
          }
        : null,
      stage,
      error: stage === 'Failed' ? 'Media I/O error: truncated frame' : null,
      selected: false,
    };
  });
}
