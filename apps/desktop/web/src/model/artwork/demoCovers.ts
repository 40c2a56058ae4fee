// The prepared covers of the browser simulation, served with the page.
import { characterCodeSum } from './initials';

const NEON = '/covers/cover-neon-pressure.jpg';
const SUB_ZERO = '/covers/cover-sub-zero-pulse.jpg';
const RESONANCE = '/covers/cover-resonance-vector.jpg';
const APEX = '/covers/cover-apex-velocity.jpg';

const BY_FILE_NAME: Record<string, string> = {
  'dynamic_dance_model.wav': NEON,
  'sine_1khz_minus18dbfs.wav': SUB_ZERO,
  'sine_100hz_0dbfs.wav': RESONANCE,
  'sine_1khz_minus18dbfs.mp3': APEX,
  'sine_1khz_minus18dbfs.m4a': NEON,
};

const BY_TITLE: ReadonlyArray<[string, string]> = [
  ['neon pressure', NEON],
  ['sub zero', SUB_ZERO],
  ['resonance', RESONANCE],
  ['apex', APEX],
];

const ROTATION = [NEON, SUB_ZERO, RESONANCE, APEX];

export interface DemoCoverSource {
  path: string;
  fileName: string;
  metadataSummary?: { title?: string | null; hasCoverArt?: boolean } | null;
}

export function demoCover(source: DemoCoverSource): string | null {
  const name = source.fileName || (source.path.split(/[\\/]/).pop() ?? '');
  const byName = BY_FILE_NAME[name];
  if (byName) return byName;
  const title = (source.metadataSummary?.title ?? '').toLowerCase();
  for (const [word, cover] of BY_TITLE) {
    if (title.includes(word)) return cover;
  }
  if (source.metadataSummary?.hasCoverArt) {
    return ROTATION[characterCodeSum(source.path || source.fileName) % ROTATION.length];
  }
  return null;
}
