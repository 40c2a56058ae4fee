import { AlertTriangle } from 'lucide-react';
import type { RestoreStatus } from '../model/session/libraryState';

export interface RestoreNoticeProps {
  status: Extract<RestoreStatus, { phase: 'failed' }>;
  onRetry: () => void;
  onStartNew: () => void;
}

/**
 * The saved library could not be loaded. Nothing is saved meanwhile, so the stored library
 * stays as it is until it loads or the user starts a new one (which keeps a copy of it).
 */
export function RestoreNotice({ status, onRetry, onStartNew }: RestoreNoticeProps) {
  return (
    <div className="app-banner restore-banner" role="alert">
      <AlertTriangle size={16} aria-hidden="true" />
      <span>
        <strong>Your saved library could not be loaded:</strong> {status.error}. Nothing is saved until it loads, so the
        stored library stays as it was.
      </span>
      <button type="button" onClick={onRetry} disabled={status.busy}>
        Try again
      </button>
      <button type="button" onClick={onStartNew} disabled={status.busy}>
        Start a new library
      </button>
    </div>
  );
}
