// The audit reports of the library: a JSON list of every track's record and a CSV sheet
// of the verification checks, and their download as files.
import type { TrackItemDto } from '../bridge/types';

export const CSV_HEADER =
  'FileName,SourcePath,Stage,Method,SourceFingerprint,OutputFingerprint,OutputIntegratedLUFS,' +
  'OutputRepresentativeLUFS,OutputTruePeakDBTP,TargetDiffDB,Decodable,FrameCountMatch,' +
  'MetadataPreservation,TimingAlignment,TruePeakCompliant,Status,Details';

export const REPORT_NAME_PREFIX = 'corvantis_audit_report_';

const NOT_CHECKED = 'NotChecked';
const NO_VALUE = '—';
const PLAIN_NUMBER = /^[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?$/;
const FORMULA_START = /^[=+\-@]/;
const NEEDS_QUOTES = /[",\n\r]/;

/**
 * One CSV cell. Numbers are written in their shortest round-trip form and never guarded;
 * texts that a spreadsheet would read as a formula get a leading apostrophe; texts with a
 * separator, quote or line break are quoted.
 */
export function csvCell(value: unknown): string {
  if (value === undefined || value === null) return '';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '';
  const text = String(value).trim();
  if (text === '') return '';
  const guarded = !PLAIN_NUMBER.test(text) && FORMULA_START.test(text) ? `'${text}` : text;
  return NEEDS_QUOTES.test(guarded) ? `"${guarded.replace(/"/g, '""')}"` : guarded;
}

function hasText(value: string | null | undefined): value is string {
  return typeof value === 'string' && value !== '';
}

function csvRow(track: TrackItemDto): unknown[] {
  const verification = track.verification ?? null;
  const warnings = verification?.warnings ?? [];
  const details = hasText(track.error) ? track.error : warnings.length > 0 ? warnings.join('; ') : null;
  return [
    track.source.fileName,
    track.source.path,
    track.stage,
    verification?.actualProcessingMethod || track.plan?.selectedPath || NO_VALUE,
    verification?.sourceFingerprint || track.source.fingerprint,
    verification?.outputFingerprint || NO_VALUE,
    verification?.outputIntegratedLufs,
    verification?.outputRepresentativeDjLufs,
    verification?.outputTruePeakDbtp,
    verification?.targetDifferenceDb,
    verification?.outputDecodable ?? NOT_CHECKED,
    verification?.frameCountMatch ?? NOT_CHECKED,
    verification?.metadataPreservation ?? NOT_CHECKED,
    verification?.timingAlignment ?? NOT_CHECKED,
    verification?.truePeakCompliant ?? NOT_CHECKED,
    verification?.verificationStatus ?? track.stage,
    details,
  ];
}

/** The CSV sheet: the header and one line per track, each line ended by a line feed. */
export function buildCsvReport(tracks: readonly TrackItemDto[]): string {
  const lines = tracks.map((track) => csvRow(track).map(csvCell).join(','));
  return [CSV_HEADER, ...lines].map((line) => `${line}\n`).join('');
}

export interface JsonReportEntry {
  id: string;
  fileName: string;
  path: string;
  sourceFingerprint: string | null;
  stage: string;
  error: string | null;
  plan: TrackItemDto['plan'];
  verification: TrackItemDto['verification'];
}

/** One record per track with its keys in a fixed order. */
export function jsonReportEntries(tracks: readonly TrackItemDto[]): JsonReportEntry[] {
  return tracks.map((track) => ({
    id: track.id,
    fileName: track.source.fileName,
    path: track.source.path,
    sourceFingerprint: track.verification?.sourceFingerprint || track.source.fingerprint || null,
    stage: track.stage,
    error: hasText(track.error) ? track.error : null,
    plan: track.plan ?? null,
    verification: track.verification ?? null,
  }));
}

export function buildJsonReport(tracks: readonly TrackItemDto[]): string {
  return JSON.stringify(jsonReportEntries(tracks), null, 2);
}

/** The download name of a report made at the given time (milliseconds since 1970). */
export function reportFileName(nowMs: number, extension: 'json' | 'csv'): string {
  return `${REPORT_NAME_PREFIX}${nowMs}.${extension}`;
}

/** Hands a text to the web view as a file download through a short-lived object URL. */
export function downloadText(text: string, fileName: string, mimeType: string): void {
  const bytes = new TextEncoder().encode(text);
  const url = URL.createObjectURL(new Blob([bytes], { type: mimeType }));
  try {
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName;
    link.style.display = 'none';
    document.body.appendChild(link);
    link.click();
    link.remove();
  } finally {
    URL.revokeObjectURL(url);
  }
}

export function exportJsonReport(tracks: readonly TrackItemDto[], nowMs = Date.now()): void {
  downloadText(buildJsonReport(tracks), reportFileName(nowMs, 'json'), 'application/json');
}

export function exportCsvReport(tracks: readonly TrackItemDto[], nowMs = Date.now()): void {
  downloadText(buildCsvReport(tracks), reportFileName(nowMs, 'csv'), 'text/csv');
}
