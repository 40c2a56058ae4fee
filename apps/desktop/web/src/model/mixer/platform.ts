// The page services the mixer's audio engine uses, handed in so that tests and benchmarks can stand
// in for them.
import { cancelFrameOrTimeout, requestFrameOrTimeout } from '../frames';

export interface MixerPlatform {
  /** Makes the audio context; null where the platform has none (no deck then gets audio). */
  createContext: (() => AudioContext) | null;
  createElement: () => HTMLAudioElement;
  requestFrame: (callback: (nowMs: number) => void) => number;
  cancelFrame: (handle: number) => void;
  nowMs: () => number;
  /** In the desktop shell, local paths play through the shell's URL converter. */
  desktop: boolean;
  loadUrlConverter: (() => Promise<(path: string) => string>) | null;
}

function defaultContext(): (() => AudioContext) | null {
  if (typeof window === 'undefined') return null;
  const constructor =
    window.AudioContext ?? (window as unknown as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  return constructor ? () => new constructor() : null;
}

/** The page's own audio, media and frame services (frames on a timer while the web view draws none). */
export function pagePlatform(desktop: boolean, loadUrlConverter: MixerPlatform['loadUrlConverter']): MixerPlatform {
  return {
    createContext: defaultContext(),
    createElement: () => new Audio(),
    requestFrame: requestFrameOrTimeout,
    cancelFrame: cancelFrameOrTimeout,
    nowMs: () => performance.now(),
    desktop,
    loadUrlConverter,
  };
}
