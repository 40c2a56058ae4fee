// Test doubles for the views the import, plan and batch tests drive: plain buttons that
// raise the same events, and the real import status bar with the recent-activity line shown.
import { ImportStatusBar } from '../components/library/ImportStatusBar';
import type * as Slots from '../app/slots';

export function TrackTableSlot(props: Slots.TrackTableSlotProps) {
  return (
    <ul aria-label="Tracks">
      {props.tracks.map((track) => (
        <li key={track.id} aria-label={track.id}>
          {[track.stage, track.error ?? '', track.selected ? 'selected' : ''].join('|')}
        </li>
      ))}
    </ul>
  );
}

export function ControlBarSlot(props: Slots.ControlBarSlotProps) {
  return (
    <div aria-label="Controls">
      <button type="button" onClick={props.onAddFiles}>Add files</button>
      <button type="button" onClick={props.onStartProcessing}>Process</button>
      <button type="button" onClick={props.onCancelProcessing}>Stop batch</button>
      <button type="button" onClick={() => props.onTargetChange(-9)}>Target -9</button>
      <span aria-label="Flags">{`${props.isPlanning ? 'planning' : ''}|${props.isProcessing ? 'processing' : ''}`}</span>
    </div>
  );
}

export function AuditViewSlot(props: Slots.AuditViewSlotProps) {
  return (
    <section aria-label="Audit">
      {props.tracks.map((track) => (
        <button key={track.id} type="button" onClick={() => props.onRetryTrack(track.id)}>{`Retry ${track.id}`}</button>
      ))}
      <button type="button" onClick={props.onRetryAllFailed}>Retry all</button>
    </section>
  );
}

export function ImportStatusSlot(props: Slots.ImportStatusSlotProps) {
  return (
    <>
      <ImportStatusBar {...props} />
      <p aria-label="Recent activity line">{props.recentActivity}</p>
    </>
  );
}
