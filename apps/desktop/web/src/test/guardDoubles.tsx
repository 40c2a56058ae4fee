// Test doubles that raise every event the library, settings, audit and explorer views can
// raise, as plain buttons, so that a test can try each of them at any moment.
import type * as Slots from '../app/slots';

export { ImportStatusSlot, SettingsDialogSlot } from './slotDoubles';
import { TrackTableSlot as TrackList } from './workflowDoubles';

export { AuditViewSlot } from './workflowDoubles';

export function TrackTableSlot(props: Slots.TrackTableSlotProps) {
  const ids = props.tracks.map((track) => track.id);
  return (
    <section aria-label="Table">
      <TrackList {...props} />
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

export function InlineWaveformSlot() {
  return null;
}

export function TrackInspectorSlot() {
  return null;
}
