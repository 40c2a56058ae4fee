import { verification } from '../test/libraryRecords';
import { channelsLabel, loudnessVerdict, meterPosition, peakVerdict, reEncodingLabel, verdictCeiling, verdictTarget } from './verdicts';


describe('meter position', () => {
  it.each([
    // value, position
    [-30, 0],
    [-24, 0],
    [1, 100],
    [-12, 50],
    [-6, 75],
    [-23.94, 0],
    [-11.88, 51],
  ])('%d LUFS sits at %d %%', (value, position) => {
    expect(meterPosition(value)).toBe(position);
  });
});

describe('loudness verdict', () => {
  it.each([
    // case, verification, target, variant, text
    ['within 0.15 and passed', verification({ targetDifferenceDb: 0.12 }), -12, 'success', '✓ Target Compliant (-12.0 LUFS · Δ +0.12 LU)'],
    ['zero difference', verification({ targetDifferenceDb: 0 }), -14, 'success', '✓ Target Compliant (-14.0 LUFS · Δ +0.00 LU)'],
    ['too quiet', verification({ targetDifferenceDb: -0.2 }), -12, 'danger', '✖ Loudness Deviation (-0.20 LU)'],
    ['close but the check failed', verification({ targetDifferenceDb: 0.1, targetDeviationCompliant: 'Failed' }), -12, 'danger', '✖ Loudness Deviation (+0.10 LU)'],
    ['a LIMITED warning', verification({ targetDifferenceDb: -1.5, warnings: ['Output LIMITED by ceiling'] }), -12, 'warning', '⚠ Headroom Shortfall (+1.50 dB limited)'],
    ['deviation passed with warnings', verification({ targetDifferenceDb: -0.4, targetDeviationCompliant: 'PassedWithWarnings' }), -12, 'warning', '⚠ Headroom Shortfall (+0.40 dB limited)'],
    ['no difference recorded', verification({ targetDifferenceDb: null }), -12, 'success', '✓ Target Compliant (-12.0 LUFS · Δ +0.00 LU)'],
  ])('%s', (_case, v, target, variant, text) => {
    expect(loudnessVerdict(v, target)).toEqual({ variant, text });
  });
});

describe('peak verdict', () => {
  it.each([
    // case, verification, ceiling, variant, text
    ['excess 0.04 passed', verification({ outputTruePeakDbtp: -0.96 }), -1, 'info', '✓ Ceiling Preserved (-1.00 dBTP)'],
    ['excess 0.10', verification({ outputTruePeakDbtp: -0.9 }), -1, 'danger', '✖ Ceiling Exceeded (+0.10 dB)'],
    ['failed check without excess', verification({ outputTruePeakDbtp: -3, truePeakCompliant: 'Failed' }), -1, 'danger', '✖ Ceiling Exceeded (+0.00 dB)'],
    ['no output peak', verification({ outputTruePeakDbtp: null }), -1, 'info', '✓ Ceiling Preserved (-1.00 dBTP)'],
  ])('%s', (_case, v, ceiling, variant, text) => {
    expect(peakVerdict(v, ceiling)).toEqual({ variant, text });
  });
});

describe('verdict target and ceiling', () => {
  it('fall back to the verification, then to -14 LUFS and -1 dBTP', () => {
    expect(verdictTarget(undefined, verification({ outputIntegratedLufs: -11.5, targetDifferenceDb: 0.5 }))).toBe(-12);
    expect(verdictTarget(undefined, verification({ targetDifferenceDb: null }))).toBe(-14);
    expect(verdictTarget(null, null)).toBe(-14);
    expect(verdictCeiling(undefined, verification({ outputTruePeakDbtp: -2 }))).toBe(-2);
    expect(verdictCeiling(undefined, undefined)).toBe(-1);
  });
});

describe('source and plan labels', () => {
  it.each([
    // channels, label
    [1, 'Mono (1)'],
    [2, 'Stereo (2)'],
    [6, '6 channels'],
    [0, '0 channels'],
  ])('%d channels read %s', (channels, label) => {
    expect(channelsLabel(channels)).toBe(label);
  });

  it.each([
    // selectedPath, reEncodingRequired, label
    ['LossyReencode', true, 'Yes (Lossy)'],
    ['LosslessReencode', true, 'Yes (Lossless)'],
    ['PcmRewrite', false, 'No (Bitstream/PCM)'],
    ['LossyFrameGain', false, 'No (Bitstream/PCM)'],
  ] as const)('%s (re-encoding %j) reads %s', (selectedPath, reEncodingRequired, label) => {
    expect(reEncodingLabel({ selectedPath, reEncodingRequired })).toBe(label);
  });
});
