import { AlertTriangle, CheckCircle2, Loader2 } from 'lucide-react';
import type { ImportState } from '../../model/importQueue';
import {
  importAnnouncement,
  importFileLine,
  importLabel,
  importPercent,
  importSummary,
  isImportWarning,
} from '../../model/importStatus';
import './ImportStatusBar.css';

export interface ImportStatusBarProps {
  importState: ImportState;
  lastBatchCount: number;
  /** The tracks of the running batch, 0 (or absent) while none runs, and its percent. */
  batchTotal?: number;
  batchPercent?: number;
  recentActivity: string;
  onCancel: () => void;
}

/** One line about the import: what it does, how far it is, and a way to cancel it. */
export function ImportStatusBar(props: ImportStatusBarProps) {
  const { importState: state, lastBatchCount, recentActivity, onCancel } = props;
  // A batch runs only while no import does; the line then tells about the batch.
  const batchTotal = state.busy ? 0 : (props.batchTotal ?? 0);
  if (batchTotal > 0) {
    return <BatchStatusLine total={batchTotal} percent={props.batchPercent ?? 0} recentActivity={recentActivity} />;
  }
  const warning = isImportWarning(state);
  const label = importLabel(state);
  const summary = importSummary(state, lastBatchCount);
  const percent = importPercent(state);
  const tooltip = [label, summary, state.error].filter((part) => part).join(' · ');
  const fileLine = importFileLine(state, recentActivity);
  const showProgress = state.phase !== 'idle' && state.phase !== 'failed';
  const indeterminate = percent === null && state.busy;
  const scale = percent !== null ? percent / 100 : indeterminate ? 0.2 : 0;

  return (
    <section className={`import-status${warning ? ' import-status-warning' : ''}`} aria-label="File import status">
      <span className="import-status-icon" aria-hidden="true">
        {state.busy ? (
          <Loader2 size={16} className="spin" />
        ) : warning ? (
          <AlertTriangle size={16} />
        ) : (
          <CheckCircle2 size={16} />
        )}
      </span>
      <div className="import-status-text" title={tooltip}>
        <strong className="import-status-label">{label}</strong>
        {summary && <span className="import-status-summary">{summary}</span>}
      </div>
      <span className="import-status-file">{fileLine}</span>
      <div className="import-status-values">
        {state.queued > 0 && <span className="import-status-queued">{`${state.queued} queued`}</span>}
        {percent !== null && <span className="import-status-percent">{`${percent}%`}</span>}
        {state.busy && (
          <button
            type="button"
            className="import-status-cancel"
            aria-label="Cancel analysis"
            title="Cancel track analysis and background scan"
            onClick={onCancel}
          >
            Cancel
          </button>
        )}
      </div>
      {showProgress && (
        <div
          className={`import-status-progress${indeterminate ? ' is-indeterminate' : ''}`}
          role="progressbar"
          aria-label={label}
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={percent ?? undefined}
        >
          <span className="import-status-bar" style={{ transform: `scaleX(${scale})` }} />
        </div>
      )}
      <span className="visually-hidden" aria-live="polite" aria-atomic="true">
        {importAnnouncement(state)}
      </span>
    </section>
  );
}

/** The same line while a batch runs: how many tracks it takes and how far it is. */
function BatchStatusLine({ total, percent, recentActivity }: { total: number; percent: number; recentActivity: string }) {
  const shown = Math.min(100, Math.max(0, Math.round(percent)));
  const summary = `${total} ${total === 1 ? 'track' : 'tracks'}`;
  return (
    <section className="import-status" aria-label="File import status">
      <span className="import-status-icon" aria-hidden="true">
        <Loader2 size={16} className="spin" />
      </span>
      <div className="import-status-text" title={`Processing batch · ${summary}`}>
        <strong className="import-status-label">Processing batch</strong>
        <span className="import-status-summary">{summary}</span>
      </div>
      <span className="import-status-file">{recentActivity}</span>
      <div className="import-status-values">
        <span className="import-status-percent">{`${shown}%`}</span>
      </div>
      <div
        className="import-status-progress"
        role="progressbar"
        aria-label="Processing batch"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={shown}
      >
        <span className="import-status-bar" style={{ transform: `scaleX(${shown / 100})` }} />
      </div>
    </section>
  );
}
