import { formatContainerRate, formatDbfs, formatDbtp, formatDuration, formatFileSize, formatGainDb, formatLufs } from './format';

describe('display formats', () => {
  it.each([
    // format, input, shown
    ['duration', () => formatDuration(0), '0:00'],
    ['duration', () => formatDuration(59.9), '0:59'],
    ['duration', () => formatDuration(3725), '62:05'],
    ['duration', () => formatDuration(-3), '0:00'],
    ['duration', () => formatDuration(Number.NaN), '0:00'],
    ['size', () => formatFileSize(0), '0 B'],
    ['size', () => formatFileSize(1536), '1.5 KB'],
    ['size', () => formatFileSize(44_040_192), '42.0 MB'],
    ['size', () => formatFileSize(5 * 1024 ** 4), '5120.0 GB'],
    ['gain', () => formatGainDb(0), '+0.00 dB'],
    ['gain', () => formatGainDb(-1.2), '-1.20 dB'],
    ['gain', () => formatGainDb(null), '0.00 dB'],
    ['gain', () => formatGainDb(Number.NaN), '0.00 dB'],
    ['loudness', () => formatLufs(0), '0.00 LUFS'],
    ['loudness', () => formatLufs(0.5), '+0.50 LUFS'],
    ['loudness', () => formatLufs(-14), '-14.00 LUFS'],
    ['loudness', () => formatLufs(Number.NaN), '— LUFS'],
    ['loudness', () => formatLufs(undefined), '— LUFS'],
    ['sample peak', () => formatDbfs(null), '— dBFS'],
    ['sample peak', () => formatDbfs(-1), '-1.00 dBFS'],
    ['true peak', () => formatDbtp(0.2), '+0.20 dBTP'],
    ['true peak', () => formatDbtp(Number.POSITIVE_INFINITY), '— dBTP'],
    ['format', () => formatContainerRate('wav', 44100), 'WAV • 44.1k'],
    ['format', () => formatContainerRate('flac', 48000), 'FLAC • 48k'],
  ])('%s %#', (_format, shown, expected) => {
    expect(shown()).toBe(expected);
  });
});
