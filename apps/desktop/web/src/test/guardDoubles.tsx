// Test doubles that raise every event the library, settings, audit and explorer views can
// raise, as plain buttons, so that a test can try each of them at any moment.
import type * as Slots from '../app/slots';

export function TrackTableSlot(props: Slots.TrackTableSlotProps) {
  const ids = props.tracks.map((track) => track.id);
  return (
    <section aria-label="Table">
      <ul aria-label="Tracks">
        {props.tracks.map((track) => (
          <li key={track.id} aria-label={track.id}>
            {[track.stage, track.error ?? '', track.selected ? 'selected' : ''].join('|')}
          </li>
        ))}
      </ul>
      {ids.map((id) => (
        <span key={id}>
          <button type="button" onClick={() => props.onToggleOne(id)}>{`Toggle ${id}`}</button>
          <button type="button" onClick={() => props.onRemoveTrack(id)}>{`Remove ${id}`}</button>
          <button type="button" onClick={() => props.onSelectTrack(id)}>{`Inspect ${id}`}</button>
        </span>
      ))}
      <button type="button" onClick={() => props.onToggleRange(ids, true)}>Mark all in range</button>
      <button type="button" onClick={props.onToggleAll}>Toggle all</button>
    </section>
  );
}

export function ControlBarSlot(props: Slots.ControlBarSlotProps) {
  return (
    <div aria-label="Controls">
      <span aria-label="Destination">{props.destination}</span>
      <button type="button" onClick={() => props.onTargetChange(-9)}>Target -9</button>
      <button type="button" onClick={() => props.onModeChange('MatchTarget')}>Match target</button>
      <button type="button" onClick={props.onChooseDestination}>Choose destination</button>
      <button type="button" onClick={props.onAddFiles}>Add files</button>
      <button type="button" onClick={props.onAddFolder}>Add folder</button>
      <button type="button" onClick={props.onStartProcessing}>Process</button>
      <span aria-label="Flags">{`${props.isPlanning ? 'planning' : ''}|${props.isProcessing ? 'processing' : ''}`}</span>
    </div>
  );
}

export function SettingsDialogSlot(props: Slots.SettingsDialogSlotProps) {
  return (
    <button type="button" onClick={props.onToggleAllowFrameGain}>
      {`Frame gain ${props.allowFrameGain ? 'on' : 'off'}`}
    </button>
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

export function MusicExplorerSlot(props: Slots.MusicExplorerSlotProps) {
  return (
    <nav aria-label="Explorer">
      <span aria-label="Roots">{props.rootFolders.join('|')}</span>
      {props.rootFolders.map((root) => (
        <span key={root}>
          <button type="button" onClick={() => props.onSelectRoot(root)}>{`Load ${root}`}</button>
          <button type="button" onClick={() => props.onRemoveRoot(root)}>{`Remove root ${root}`}</button>
        </span>
      ))}
      <button type="button" onClick={props.onAddRoot}>Add root</button>
      <button type="button" onClick={props.onClearLibrary}>Clear library</button>
    </nav>
  );
}

export function ImportStatusSlot(props: Slots.ImportStatusSlotProps) {
  return <p aria-label="Recent activity">{props.recentActivity}</p>;
}

export function InlineWaveformSlot() {
  return null;
}

export function TrackInspectorSlot() {
  return null;
}
