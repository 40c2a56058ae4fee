// Where the views of the later components mount. Each slot receives what the application
// root hands that view; until the view exists the slot renders a bare placeholder.
import type { EncoderCapabilities, ProcessingMode } from '../bridge/types';
import { ImportStatusBar } from '../components/library/ImportStatusBar';
import type { ImportState } from '../model/importQueue';
import type { MixerSession } from './mixerSession';
import type { TrackItem } from './trackItem';
import { ControlBar } from '../components/library/ControlBar';
import { DropZone } from '../components/library/DropZone';
import { TrackInspector } from '../components/library/TrackInspector';
import { TrackTable } from '../components/library/TrackTable';
import { MixerView } from '../components/mixer/MixerView';

export interface MusicExplorerSlotProps {
  rootFolders: string[];
  onAddRoot: () => void;
  onRemoveRoot: (root: string) => void;
  onSelectRoot: (root: string) => void;
  onOpenRoot: (root: string) => void;
  collapsed: boolean;
  onToggleCollapsed: () => void;
  loadedTrackCount: number;
  tracks: TrackItem[];
  selectedRoot: string | null;
  batchStatus: string;
  onClearLibrary: () => void;
  isProcessing: boolean;
  isImporting: boolean;
  onCancelImport: () => void;
}

export interface DropZoneSlotProps {
  onAddPaths: (paths: string[]) => void;
  onAddFiles: () => void;
  onAddFolder: () => void;
  onLoadDemoFixtures: () => void;
  onImportError: (message: string) => void;
  savedRootCount: number;
}

export interface TrackTableSlotProps {
  tracks: TrackItem[];
  onToggleOne: (id: string) => void;
  onToggleRange: (ids: string[], selected: boolean) => void;
  onToggleAll: () => void;
  allSelected: boolean;
  onSelectTrack: (id: string) => void;
  onRemoveTrack: (id: string) => void;
  targetLufs: number;
  isProcessing: boolean;
  /** The inspected track, shown on the active background. */
  selectedTrackId?: string | null;
}

export interface InlineWaveformSlotProps {
  track: TrackItem;
  suspended: boolean;
  onExpand: () => void;
}

export interface TrackInspectorSlotProps {
  track: TrackItem;
  onCompare: () => void;
  onClose: () => void;
}

export interface ImportStatusSlotProps {
  importState: ImportState;
  lastBatchCount: number;
  recentActivity: string;
  onCancel: () => void;
}

export interface ControlBarSlotProps {
  targetLufs: number;
  ceilingDbtp: number;
  mode: ProcessingMode;
  onTargetChange: (value: number) => void;
  onCeilingChange: (value: number) => void;
  onModeChange: (mode: ProcessingMode) => void;
  destination: string;
  onChooseDestination: () => void;
  onOpenDestination: () => void;
  onAddFiles: () => void;
  onAddFolder: () => void;
  onStartProcessing: () => void;
  onCancelProcessing: () => void;
  isProcessing: boolean;
  isCancelling: boolean;
  isPlanning: boolean;
  isImporting: boolean;
  progressPercent: number;
  trackCount: number;
  selectedCount: number;
  encoderCapabilities: EncoderCapabilities | null;
}

export interface MixerScreenSlotProps {
  targetLufs: number;
  ceilingDbtp: number;
  mode: 'preserve' | 'match';
  simpleMode: boolean;
  tracks: TrackItem[];
  session: MixerSession;
  onSessionChange: (session: MixerSession) => void;
  onGoToAudit: () => void;
  onProcess: () => void;
  onAddPaths: (paths: string[]) => void;
  onOpenFolder: (path: string) => void;
}

export interface AuditViewSlotProps {
  tracks: TrackItem[];
  destination: string;
  onRetryTrack: (id: string) => void;
  onRetryAllFailed: () => void;
  onNotify: (message: string) => void;
}

export interface SettingsDialogSlotProps {
  isOpen: boolean;
  onClose: () => void;
  workerCount: number;
  onWorkerCountChange: (value: number) => void;
  neutralizeReplayGain: boolean;
  onToggleNeutralizeReplayGain: () => void;
  allowFrameGain: boolean;
  onToggleAllowFrameGain: () => void;
  notificationsEnabled: boolean;
  onToggleNotifications: () => void;
}

export interface GuideScreenSlotProps {
  onBack: () => void;
}

export interface WaveformComparisonSlotProps {
  track: TrackItem;
  onClose: () => void;
}

function ScreenPlaceholder({ screen }: { screen: string }) {
  return <section className="app-screen screen-placeholder" data-screen={screen} />;
}

export function MusicExplorerSlot(_props: MusicExplorerSlotProps) {
  return null;
}
export function DropZoneSlot(props: DropZoneSlotProps) {
  return (
    <DropZone
      onAddFiles={props.onAddPaths}
      onLoadDemoFixtures={props.onLoadDemoFixtures}
      onImportError={props.onImportError}
    />
  );
}
export function TrackTableSlot(props: TrackTableSlotProps) {
  const { onSelectTrack } = props;
  return (
    <TrackTable
      tracks={props.tracks}
      onToggleSelect={props.onToggleOne}
      onToggleSelectRange={props.onToggleRange}
      onToggleSelectAll={props.onToggleAll}
      allSelected={props.allSelected}
      onSelectTrack={(track) => onSelectTrack(track.id)}
      selectedTrackId={props.selectedTrackId ?? null}
      onRemoveTrack={props.onRemoveTrack}
      targetLufs={props.targetLufs}
      isProcessing={props.isProcessing}
    />
  );
}
export function InlineWaveformSlot(_props: InlineWaveformSlotProps) {
  return null;
}
export function TrackInspectorSlot(props: TrackInspectorSlotProps) {
  return <TrackInspector track={props.track} onClose={props.onClose} onCompare={props.onCompare} />;
}
export function ImportStatusSlot(props: ImportStatusSlotProps) {
  return <ImportStatusBar {...props} />;
}
export function ControlBarSlot(props: ControlBarSlotProps) {
  return (
    <ControlBar
      targetLufs={props.targetLufs}
      onTargetChange={props.onTargetChange}
      ceilingDbtp={props.ceilingDbtp}
      onCeilingChange={props.onCeilingChange}
      mode={props.mode}
      onModeChange={props.onModeChange}
      destinationDir={props.destination}
      onSelectDestination={props.onChooseDestination}
      onOpenDestinationFolder={props.onOpenDestination}
      onAddFiles={props.onAddFiles}
      onAddFolder={props.onAddFolder}
      onStartProcessing={props.onStartProcessing}
      onCancelProcessing={props.onCancelProcessing}
      isProcessing={props.isProcessing}
      isCancelling={props.isCancelling}
      isPlanning={props.isPlanning}
      isImporting={props.isImporting}
      progressPercent={props.progressPercent}
      totalTracks={props.trackCount}
      selectedCount={props.selectedCount}
    />
  );
}
export function MixerScreenSlot(props: MixerScreenSlotProps) {
  return (
    <MixerView
      targetLufs={props.targetLufs}
      peakCeiling={props.ceilingDbtp}
      algorithmMode={props.mode}
      simpleMode={props.simpleMode}
      tracks={props.tracks}
      sessionState={props.session}
      onSessionChange={props.onSessionChange}
      onExecuteProcess={props.onProcess}
      onAddFiles={props.onAddPaths}
      onOpenFolder={props.onOpenFolder}
    />
  );
}
export function AuditViewSlot(_props: AuditViewSlotProps) {
  return <ScreenPlaceholder screen="results" />;
}
export function GuideScreenSlot(_props: GuideScreenSlotProps) {
  return <ScreenPlaceholder screen="guide" />;
}
export function SettingsDialogSlot(_props: SettingsDialogSlotProps) {
  return null;
}
export function WaveformComparisonSlot(_props: WaveformComparisonSlotProps) {
  return null;
}
