import type { EncoderCapabilities } from '../types';

export const DEMO_FIXTURE_PATHS: readonly string[] = [
  'tests/fixtures/sine_1khz_minus18dbfs.wav',
  'tests/fixtures/dynamic_dance_model.wav',
  'tests/fixtures/sine_100hz_0dbfs.wav',
  'tests/fixtures/sine_1khz_minus18dbfs.mp3',
  'tests/fixtures/sine_1khz_minus18dbfs.m4a',
];

export function simulatedEncoderCapabilities(): EncoderCapabilities {
  return {
    ffmpegAvailable: true,
    ffmpegPath: null,
    nativeFormats: ['wav', 'mp3 (PreserveDynamics FrameGain)'],
    ffmpegFormats: ['flac', 'aiff', 'm4a', 'aac', 'mp3 (MatchTarget limiter)'],
  };
}

export function delay(milliseconds: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, milliseconds));
}

export function nowSeconds(): number {
  return Math.floor(Date.now() / 1000);
}
