import { describe, expect, it } from 'vitest';
import type { EncoderCapabilities, ProcessingMode } from '../bridge/types';
import { track } from '../test/records';
import { needsEncoderBanner } from './encoderBanner';

const missing: EncoderCapabilities = { ffmpegAvailable: false, ffmpegPath: null, nativeFormats: [], ffmpegFormats: [] };
const present: EncoderCapabilities = { ...missing, ffmpegAvailable: true, ffmpegPath: '/usr/bin/ffmpeg' };

describe('encoder banner', () => {
  it.each<[string, EncoderCapabilities | null, string[], ProcessingMode, boolean, boolean]>([
    // case, capabilities, containers, mode, allow frame gain, shown
    ['capabilities unknown', null, ['flac'], 'PreserveDynamics', true, false],
    ['ffmpeg present', present, ['flac', 'mp3'], 'MatchTarget', false, false],
    ['only WAV', missing, ['wav', 'WAV'], 'MatchTarget', false, false],
    ['empty library', missing, [], 'MatchTarget', false, false],
    ['MP3 with frame gain', missing, ['mp3'], 'PreserveDynamics', true, false],
    ['MP3 without frame gain', missing, ['wav', 'mp3'], 'PreserveDynamics', false, true],
    ['MP3 in MatchTarget', missing, ['MP3'], 'MatchTarget', true, true],
    ['FLAC', missing, ['FLAC'], 'PreserveDynamics', true, true],
    ['AIFF', missing, ['aiff'], 'PreserveDynamics', true, true],
    ['AIF', missing, ['aif'], 'PreserveDynamics', true, true],
    ['M4A', missing, ['m4a'], 'PreserveDynamics', true, true],
    ['AAC', missing, ['aac'], 'PreserveDynamics', true, true],
    ['OGG', missing, ['ogg'], 'PreserveDynamics', true, false],
  ])('%s', (_case, capabilities, containers, mode, allowFrameGain, shown) => {
    const tracks = containers.map((container, i) => {
      const item = track(`/m/${i}.${container}`);
      return { ...item, source: { ...item.source, container } };
    });
    expect(needsEncoderBanner(capabilities, tracks, mode, allowFrameGain)).toBe(shown);
  });
});
