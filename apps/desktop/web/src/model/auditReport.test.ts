import { afterEach, describe, expect, it, vi } from 'vitest';
import type { OutputVerification, ProcessingPlan, TrackItemDto } from '../bridge/types';
import { sourceFile } from '../test/records';
import { buildCsvReport, buildJsonReport, csvCell, CSV_HEADER, exportCsvReport, exportJsonReport } from './auditReport';

function verification(overrides: Partial<OutputVerification> = {}): OutputVerification {
  return {
    sourceFingerprint: 'src-fp',
    outputFingerprint: 'out-fp',
    actualProcessingMethod: 'PcmGain',
    outputIntegratedLufs: -14.02,
    outputRepresentativeDjLufs: -14,
    outputTruePeakDbtp: -1.5,
    targetDifferenceDb: 0.1,
    peakCeilingCompliant: true,
    metadataVerified: true,
    sampleDurationSource: 10,
    sampleDurationOutput: 10,
    sampleAlignmentMatch: true,
    outputDecodable: 'Passed',
    frameCountMatch: 'Passed',
    metadataPreservation: 'PassedWithWarnings',
    timingAlignment: 'Passed',
    truePeakCompliant: 'Passed',
    targetDeviationCompliant: 'Passed',
    verificationStatus: 'Passed',
    warnings: [],
    engineVersion: '1.4.1',
    ...overrides,
  };
}

function dto(path: string, overrides: Partial<TrackItemDto> = {}): TrackItemDto {
  return { id: path, source: sourceFile(path), stage: 'Queued', selected: true, ...overrides };
}

const THREE_TRACKS: TrackItemDto[] = [
  dto('/m/done.wav', { stage: 'Completed', verification: verification() }),
  dto('/m/bad.wav', { stage: 'Failed', error: 'Decode failed, header damaged' }),
  dto('/m/waiting.wav'),
];

describe('csvCell', () => {
  it.each<[string, unknown, string]>([
    ['missing value', null, ''],
    ['undefined', undefined, ''],
    ['negative number, never guarded', -14.5, '-14.5'],
    ['large number in exponent form', 1e21, '1e+21'],
    ['tiny number in exponent form', 1e-7, '1e-7'],
    ['number just inside plain form', 0.000001, '0.000001'],
    ['not a number', Number.NaN, ''],
    ['infinity', Number.POSITIVE_INFINITY, ''],
    ['formula', '=SUM(A1)', "'=SUM(A1)"],
    ['signed decimal text stays', '-12.5', '-12.5'],
    ['exponent text stays', '+1e5', '+1e5'],
    ['minus followed by words', '- live mix', "'- live mix"],
    ['at sign', '@x', "'@x"],
    ['guard applies after trimming', '  =1+1 ', "'=1+1"],
    ['plus followed by words', '+ bonus', "'+ bonus"],
    ['comma is quoted', 'a,b', '"a,b"'],
    ['double quote is doubled', 'say "hi"', '"say ""hi"""'],
    ['line feed is quoted', 'a\nb', '"a\nb"'],
    ['carriage return is quoted', 'a\rb', '"a\rb"'],
    ['guarded and quoted', '=a,b', '"\'=a,b"'],
    ['blank text', '   ', ''],
    ['boolean as text', true, 'true'],
  ])('%s', (_what, value, expected) => {
    expect(csvCell(value)).toBe(expected);
  });
});

describe('CSV report', () => {
  it('writes the header and one line per track', () => {
    const lines = buildCsvReport(THREE_TRACKS).split('\n');
    expect(lines).toHaveLength(5); // four lines, each ended by a line feed
    expect(lines[4]).toBe('');
    expect(lines[0]).toBe(CSV_HEADER);
    expect(lines[1]).toBe(
      'done.wav,/m/done.wav,Completed,PcmGain,src-fp,out-fp,-14.02,-14,-1.5,0.1,Passed,Passed,PassedWithWarnings,Passed,Passed,Passed,',
    );
    const fp = 'a'.repeat(64);
    expect(lines[2]).toBe(
      `bad.wav,/m/bad.wav,Failed,—,${fp},—,,,,,NotChecked,NotChecked,NotChecked,NotChecked,NotChecked,Failed,"Decode failed, header damaged"`,
    );
    expect(lines[3]).toBe(
      `waiting.wav,/m/waiting.wav,Queued,—,${fp},—,,,,,NotChecked,NotChecked,NotChecked,NotChecked,NotChecked,Queued,`,
    );
  });

  it('takes the plan method without a verification and joins warnings in Details', () => {
    const planned = dto('/m/=x.wav', {
      stage: 'Ready',
      plan: { selectedPath: 'LossyFrameGain' } as ProcessingPlan,
    });
    const warned = dto('/m/w.wav', {
      stage: 'Completed',
      verification: verification({ verificationStatus: 'PassedWithWarnings', warnings: ['peak capped', 'tags, odd'] }),
    });
    const [, first, second] = buildCsvReport([planned, warned]).split('\n');
    expect(first.startsWith("'=x.wav,/m/=x.wav,Ready,LossyFrameGain,")).toBe(true);
    expect(second.endsWith(',PassedWithWarnings,"peak capped; tags, odd"')).toBe(true);
  });
});

describe('JSON report', () => {
  it('keeps its key order and writes null for absent plan, verification and empty error', () => {
    const never = dto('/m/never.wav', { error: '' });
    never.source.fingerprint = '';
    const text = buildJsonReport([never, THREE_TRACKS[0]]);
    const parsed = JSON.parse(text) as Array<Record<string, unknown>>;
    expect(Object.keys(parsed[0])).toEqual([
      'id',
      'fileName',
      'path',
      'sourceFingerprint',
      'stage',
      'error',
      'plan',
      'verification',
    ]);
    expect(parsed[0]).toMatchObject({ sourceFingerprint: null, error: null, plan: null, verification: null });
    expect(parsed[1].sourceFingerprint).toBe('src-fp');
    expect(parsed[1].verification).toEqual(verification());
    expect(text.split('\n')[1]).toBe('  {');
  });
});

describe('report downloads', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['json', exportJsonReport, 'application/json'],
    ['csv', exportCsvReport, 'text/csv'],
  ] as const)('hands the %s report to a link once and releases its URL', async (extension, exportReport, type) => {
    let blob: Blob | undefined;
    vi.spyOn(URL, 'createObjectURL').mockImplementation((value) => {
      blob = value as Blob;
      return 'blob:report';
    });
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const clicks: Array<{ name: string; href: string }> = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push({ name: this.download, href: this.getAttribute('href') ?? '' });
    });
    exportReport([dto('/m/ü.wav')], 1700000000123);
    expect(clicks).toEqual([{ name: `corvantis_audit_report_1700000000123.${extension}`, href: 'blob:report' }]);
    expect(revoke).toHaveBeenCalledWith('blob:report');
    expect(blob?.type).toBe(type);
    const bytes = new Uint8Array(await blob!.arrayBuffer());
    expect(Array.from(bytes.slice(0, 3))).not.toEqual([0xef, 0xbb, 0xbf]);
    expect(new TextDecoder().decode(bytes)).toContain('ü.wav');
    expect(document.querySelector('a[download]')).toBeNull();
  });
});
