// The browser demo's stand-in previews, built once per file name, variant and ceiling.
import type { WaveformPreview } from './preview';
import { syntheticPreview, type SyntheticVariant } from './synthetic';

const built = new Map<string, WaveformPreview>();
const KEPT = 8;

export function demoPreview(fileName: string, variant: SyntheticVariant, ceilingDbtp: number): WaveformPreview {
  const key = `${variant}\u0000${ceilingDbtp}\u0000${fileName}`;
  let preview = built.get(key);
  if (!preview) {
    preview = syntheticPreview(fileName, variant, ceilingDbtp);
    if (built.size >= KEPT) built.delete(built.keys().next().value as string);
    built.set(key, preview);
  }
  return preview;
}
