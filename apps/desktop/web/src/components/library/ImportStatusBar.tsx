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
  recentActivity: string;
  onCancel: () => void;
}

/** One line about the import: what it does, how far it is, and a way to cancel it. */
export function ImportStatusBar({ importState: state, lastBatchCount, recentActivity, onCancel }: ImportStatusBarProps) {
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
