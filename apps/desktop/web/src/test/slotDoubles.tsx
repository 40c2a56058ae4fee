// Test doubles for the views that mount into the application root: plain buttons that
// raise the same events the real views raise.
import type * as Slots from '../app/slots';

export function TrackTableSlot(props: Slots.TrackTableSlotProps) {
  return (
    <ul aria-label="Tracks">
      {props.tracks.map((track) => (
        <li key={track.id}>
          <span>{`${track.id} ${track.selected ? 'selected' : 'unselected'}`}</span>
          <button type="button" onClick={() => props.onToggleOne(track.id)}>{`Toggle ${track.id}`}</button>
          <button type="button" onClick={() => props.onSelectTrack(track.id)}>{`Inspect ${track.id}`}</button>
          <button type="button" onClick={() => props.onRemoveTrack(track.id)}>{`Remove ${track.id}`}</button>
        </li>
      ))}
      <li>
        <button type="button" onClick={props.onToggleAll}>Toggle all</button>
      </li>
    </ul>
  );
}

export function TrackInspectorSlot(props: Slots.TrackInspectorSlotProps) {
  return <aside aria-label="Inspector">{`Inspecting ${props.track.id}`}</aside>;
}

export function InlineWaveformSlot(props: Slots.InlineWaveformSlotProps) {
  return <div aria-label="Waveform">{`Waveform ${props.track.id}`}</div>;
}

export function ImportStatusSlot(props: Slots.ImportStatusSlotProps) {
  return <p aria-label="Recent activity">{props.recentActivity}</p>;
}

export function MusicExplorerSlot(props: Slots.MusicExplorerSlotProps) {
  return (
    <nav aria-label="Explorer">
      <button type="button" onClick={props.onClearLibrary}>Clear library</button>
      <button type="button" onClick={props.onAddRoot}>Add root</button>
      <span>{`Roots: ${props.rootFolders.join('|')}`}</span>
    </nav>
  );
}

export function ControlBarSlot(props: Slots.ControlBarSlotProps) {
  return (
    <div aria-label="Controls">
      <span aria-label="Destination">{props.destination}</span>
      <button type="button" onClick={props.onChooseDestination}>Choose destination</button>
      <button type="button" onClick={props.onOpenDestination}>Open destination</button>
      <button type="button" onClick={() => props.onModeChange('MatchTarget')}>Match target</button>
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
