import { Download, FolderOpen, RefreshCw, RotateCcw } from 'lucide-react';
import { useState } from 'react';
import { openFolderInExplorer } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import type { CheckStatus, TrackItemDto } from '../../bridge/types';
import { exportCsvReport, exportJsonReport } from '../../model/auditReport';
import { displayPath } from '../library/TrackInspector';
import { replayGainNote } from './replayGainNote';
import './AuditView.css';

export interface AuditViewProps {
  tracks: TrackItemDto[];
  destinationDir: string;
  onRetryFailed?: (id: string) => void;
  onRetryAllFailed?: () => void;
  onNotify?: (message: string) => void;
}

type Filter = 'all' | 'verified' | 'warnings' | 'failed';

export interface AuditGroups {
  verified: TrackItemDto[];
  warnings: TrackItemDto[];
  failed: TrackItemDto[];
  cancelled: TrackItemDto[];
  retryable: TrackItemDto[];
}

/**
 * The outcome groups; each track counts in the state it is in now, so a track that failed or
 * was cancelled after an earlier pass (its old verification still on it) is not verified too.
 */
export function auditGroups(tracks: readonly TrackItemDto[]): AuditGroups {
  const status = (track: TrackItemDto) =>
    track.stage === 'Completed' || track.stage === 'CompletedWithWarnings' ? track.verification?.verificationStatus : undefined;
  return {
    verified: tracks.filter((t) => status(t) === 'Passed' || status(t) === 'PassedWithWarnings'),
    warnings: tracks.filter((t) => status(t) === 'PassedWithWarnings'),
    failed: tracks.filter((t) => t.stage === 'Failed'),
    cancelled: tracks.filter((t) => t.stage === 'Cancelled'),
    retryable: tracks.filter((t) => t.stage === 'Failed' || t.stage === 'Cancelled'),
  };
}

function checkClass(value: CheckStatus | undefined, withAmber = true): string {
  if (value === 'Passed') return 'badge badge-green';
  if (value === 'Failed') return 'badge badge-red';
  if (value === 'PassedWithWarnings' && withAmber) return 'badge badge-amber';
  return 'badge badge-muted';
}

function stageClass(stage: string): string {
  if (stage.startsWith('Completed')) return 'badge badge-green';
  return stage === 'Failed' ? 'badge badge-red' : 'badge badge-amber';
}

function CheckCell({ track, value }: { track: TrackItemDto; value: CheckStatus | undefined }) {
  return <td>{track.verification ? <span className={checkClass(value)}>{value}</span> : '—'}</td>;
}

function TrackLine({ track }: { track: TrackItemDto }) {
  const verification = track.verification;
  const warnings = verification?.warnings ?? [];
  const method = verification?.actualProcessingMethod || track.plan?.selectedPath || '';
  const showDetail = Boolean(verification?.actualProcessingMethod) || warnings.length > 0;
  const detail = warnings.length > 0 ? `${method} • ${warnings.join(' • ')}` : method;
  return (
    <td className="audit-track">
      <div className="audit-file truncate-text">{track.source.fileName}</div>
      {showDetail && <div className="audit-detail">{detail}</div>}
      {track.error && <div className="audit-error">{track.error}</div>}
    </td>
  );
}

function AuditRow({ track, onRetry }: { track: TrackItemDto; onRetry?: (id: string) => void }) {
  const v = track.verification;
  const retryable = track.stage === 'Failed' || track.stage === 'Cancelled';
  return (
    <tr data-track-id={track.id}>
      <TrackLine track={track} />
      <td>
        <span className={stageClass(track.stage)}>{track.stage}</span>
      </td>
      <CheckCell track={track} value={v?.outputDecodable} />
      <CheckCell track={track} value={v?.frameCountMatch} />
      <CheckCell track={track} value={v?.metadataPreservation} />
      <td>
        <span className={`${checkClass(v?.timingAlignment, false)} badge-small`}>{v?.timingAlignment ?? 'NotChecked'}</span>
      </td>
      <td>
        {v ? (
          <span className="audit-peak">
            <span className={checkClass(v.truePeakCompliant)}>{v.truePeakCompliant}</span>
            {typeof v.outputTruePeakDbtp === 'number' && (
              <span className="num-col">{`${v.outputTruePeakDbtp.toFixed(2)} dBTP`}</span>
            )}
          </span>
        ) : (
          '—'
        )}
      </td>
      {onRetry && (
        <td>
          {retryable && (
            <button type="button" className="audit-retry" onClick={() => onRetry(track.id)}>
              <RotateCcw size={12} aria-hidden="true" />
              Retry
            </button>
          )}
        </td>
      )}
    </tr>
  );
}

function SummaryCard(props: { caption: string; figure: string; tone: string; note: string; title?: string }) {
  return (
    <div className="glass-panel results-summary-card">
      <span className="results-caption">{props.caption}</span>
      <span className={`results-figure font-mono ${props.tone}`} title={props.title}>
        {props.figure}
      </span>
      <span className="results-note">{props.note}</span>
    </div>
  );
}

/** The "results" screen: verification summary, per-track checks, retries and reports. */
export function AuditView({ tracks, destinationDir, onRetryFailed, onRetryAllFailed, onNotify }: AuditViewProps) {
  const [filter, setFilter] = useState<Filter>('all');
  const groups = auditGroups(tracks);
  const retryOffered = Boolean(onRetryFailed) && groups.retryable.length > 0;
  const problems = groups.failed.length + groups.cancelled.length;
  const problemNote =
    (groups.cancelled.length > 0 ? `${groups.cancelled.length} cancelled, ` : '') +
    `${groups.failed.length} failed (source untouched)`;
  const shown = filter === 'all' ? tracks : filter === 'failed' ? groups.retryable : groups[filter];
  const pills: Array<[Filter, string]> = [
    ['all', `All (${tracks.length})`],
    ['verified', `Verified (${groups.verified.length})`],
    ['warnings', `Warnings (${groups.warnings.length})`],
    ['failed', `Failed (${groups.retryable.length})`],
  ];

  const retryAll = () => {
    if (onRetryAllFailed) onRetryAllFailed();
    else for (const track of groups.retryable) onRetryFailed?.(track.id);
  };
  const openDestination = async () => {
    try {
      await openFolderInExplorer(destinationDir, true);
    } catch (error) {
      onNotify?.(`Could not open destination directory: ${errorText(error)}`);
    }
  };

  return (
    <section className="app-screen audit-view" data-screen="results">
      <header className="audit-header">
        <div>
          <h1>Library Verification &amp; Audit Reports</h1>
          <p>Independent remeasurement logs, true-peak compliance records, and complete audit trail.</p>
        </div>
        <div className="audit-actions">
          {retryOffered && (
            <button type="button" className="audit-retry-all" onClick={retryAll}>
              <RotateCcw size={14} aria-hidden="true" />
              {`Retry All Failed (${groups.retryable.length})`}
            </button>
          )}
          <button type="button" disabled={destinationDir === ''} onClick={() => void openDestination()}>
            <FolderOpen size={14} aria-hidden="true" />
            Open Destination Folder
          </button>
          <button type="button" disabled={tracks.length === 0} onClick={() => exportJsonReport(tracks)}>
            <Download size={14} aria-hidden="true" />
            Export JSON Audit
          </button>
          <button type="button" disabled={tracks.length === 0} onClick={() => exportCsvReport(tracks)}>
            <Download size={14} aria-hidden="true" />
            Export CSV
          </button>
        </div>
      </header>

      <div className="results-summary">
        <SummaryCard
          caption="Verified Compliant"
          figure={String(groups.verified.length)}
          tone="tone-green"
          note="Passed independent remeasurement"
        />
        <SummaryCard
          caption="Headroom Warnings"
          figure={String(groups.warnings.length)}
          tone="tone-amber"
          note="True peak capped to preserve dynamics"
        />
        <SummaryCard
          caption="Processing Failures / Cancelled"
          figure={String(problems)}
          tone={groups.failed.length > 0 ? 'tone-red' : 'tone-muted'}
          note={problemNote}
        />
        <SummaryCard
          caption="Destination Directory"
          figure={destinationDir ? displayPath(destinationDir) : '—'}
          title={destinationDir ? displayPath(destinationDir) : undefined}
          tone="tone-primary truncate-text"
          note="Separate output library"
        />
      </div>

      <section className="glass-panel audit-panel">
        <div className="audit-panel-head">
          <h2>Track Outcomes &amp; Verification Breakdown</h2>
          <div className="audit-pills" role="group" aria-label="Filter audit outcomes">
            {pills.map(([key, label]) => (
              <button key={key} type="button" aria-pressed={filter === key} onClick={() => setFilter(key)}>
                {label}
              </button>
            ))}
          </div>
        </div>
        <div className="audit-table-scroll">
          <table className="audit-table">
            <thead>
              <tr>
                <th>Track</th>
                <th>Stage</th>
                <th>Decodable</th>
                <th>Frame Match</th>
                <th>Metadata</th>
                <th>Timing Align</th>
                <th>True Peak</th>
                {retryOffered && <th>Actions</th>}
              </tr>
            </thead>
            <tbody>
              {shown.map((track) => (
                <AuditRow key={track.id} track={track} onRetry={retryOffered ? onRetryFailed : undefined} />
              ))}
            </tbody>
          </table>
        </div>
      </section>

      <section className="glass-panel audit-panel audit-protocol">
        <h2>
          <RefreshCw size={16} aria-hidden="true" />
          DJ Software Import &amp; Re-Analysis Protocol
        </h2>
        <p>
          <strong>Pioneer DJ Rekordbox (v6 / v7):</strong> Because Corvantis normalizes audio samples directly,
          Rekordbox must re-analyze the processed files to render accurate waveforms and compute correct autogain
          before exporting to USB.
        </p>
        <p>
          <strong>Engine DJ &amp; Denon Prime:</strong> Import the destination folder into your Engine DJ collection
          and run track analysis. Corvantis preserves exact audio sample durations so cue points and beatgrids align
          accurately.
        </p>
        <p>
          <strong>Serato DJ Pro &amp; Traktor Pro:</strong> {replayGainNote(tracks)}
        </p>
      </section>
    </section>
  );
}
