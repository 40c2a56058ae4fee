// Where the views mount. Each slot receives what the application root hands that view and maps
// it onto the view's own properties. The views that do not follow every change of the library
// are memoised: they render again only when what they are handed changes.
import { memo, useMemo, useState } from 'react';
import type { EncoderCapabilities, ProcessingMode } from '../bridge/types';
import { ImportStatusBar } from '../components/library/ImportStatusBar';
import type { ImportState } from '../model/importQueue';
import type { MixerSession } from '../model/mixerSession';
import type { TrackItem } from '../model/trackItem';
import { ControlBar } from '../components/library/ControlBar';
import { DropZone } from '../components/library/DropZone';
import { TrackInspector } from '../components/library/TrackInspector';
import { TrackTable } from '../components/library/TrackTable';
import { MusicExplorer } from '../components/library/MusicExplorer';
import { AuditView } from '../components/audit/AuditView';
import { SettingsDialog } from '../components/settings/SettingsDialog';
import { createRootCounter } from '../model/roots';
import { UserGuideView } from '../components/guide/UserGuideView';
import { InlineWaveform } from '../components/waveform/InlineWaveform';
import { WaveformComparisonDialog } from '../components/waveform/WaveformComparisonDialog';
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
  /** Every library track's source path (the same array while they stay the same). */
  paths: readonly string[];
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
  onSelectTrack: (id: string, options?: { keepFocus?: boolean }) => void;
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
  /** Without it, "Compare waveforms" is offered but disabled (the track has no waveform). */
  onCompare?: () => void;
  onClose: () => void;
  /** Whether the inspector takes the focus when it opens (not while the table is navigated). */
  takeFocus: boolean;
}

export interface ImportStatusSlotProps {
  importState: ImportState;
  lastBatchCount: number;
  /** The tracks of the running batch (0 while none runs) and how far it is. */
  batchTotal?: number;
  batchPercent?: number;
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
  /** What the next batch would process, and why nothing when it would process nothing. */
  processCount: number;
  processNote: string;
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

export const MusicExplorerSlot = memo(function MusicExplorerSlot(props: MusicExplorerSlotProps) {
  const { rootFolders, paths } = props;
  // Carried from the last count: an import joining in steps counts its added tracks only.
  const [countPaths] = useState(createRootCounter);
  const counts = useMemo(() => countPaths(rootFolders, paths), [countPaths, rootFolders, paths]);
  return (
    <MusicExplorer
      rootFolders={rootFolders}
      onAddRootFolder={props.onAddRoot}
      onRemoveRootFolder={props.onRemoveRoot}
      onSelectRootFolder={props.onSelectRoot}
      isCollapsed={props.collapsed}
      onToggleCollapse={props.onToggleCollapsed}
      currentLoadedTrackCount={props.loadedTrackCount}
      tracksInRootsCount={counts}
      onOpenFolderInExplorer={props.onOpenRoot}
      selectedRoot={props.selectedRoot}
      batchStatus={props.batchStatus}
      onClearLibrary={props.onClearLibrary}
      isProcessing={props.isProcessing}
      isImporting={props.isImporting}
      onCancelImport={props.onCancelImport}
    />
  );
});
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
      onSelectTrack={(track, options) => onSelectTrack(track.id, options)}
      selectedTrackId={props.selectedTrackId ?? null}
      onRemoveTrack={props.onRemoveTrack}
      targetLufs={props.targetLufs}
      isProcessing={props.isProcessing}
    />
  );
}
export const InlineWaveformSlot = memo(function InlineWaveformSlot(props: InlineWaveformSlotProps) {
  return <InlineWaveform track={props.track} suspended={props.suspended} onExpand={props.onExpand} />;
});
export const TrackInspectorSlot = memo(function TrackInspectorSlot(props: TrackInspectorSlotProps) {
  return (
    <TrackInspector
      track={props.track}
      onClose={props.onClose}
      onCompare={props.onCompare ?? (() => undefined)}
      compareUnavailable={props.onCompare === undefined}
      takeFocus={props.takeFocus}
    />
  );
});
export const ImportStatusSlot = memo(function ImportStatusSlot(props: ImportStatusSlotProps) {
  return <ImportStatusBar {...props} />;
});
export const ControlBarSlot = memo(function ControlBarSlot(props: ControlBarSlotProps) {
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
      processCount={props.processCount}
      processNote={props.processNote}
    />
  );
});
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
export function AuditViewSlot(props: AuditViewSlotProps) {
  return (
    <AuditView
      tracks={props.tracks}
      destinationDir={props.destination}
      onRetryFailed={props.onRetryTrack}
      onRetryAllFailed={props.onRetryAllFailed}
      onNotify={props.onNotify}
    />
  );
}
export function GuideScreenSlot(props: GuideScreenSlotProps) {
  return (
    <section className="app-screen" data-screen="guide">
      <UserGuideView onBackToLibrary={props.onBack} />
    </section>
  );
}
export const SettingsDialogSlot = memo(function SettingsDialogSlot(props: SettingsDialogSlotProps) {
  return (
    <SettingsDialog
      isOpen={props.isOpen}
      onClose={props.onClose}
      workerCount={props.workerCount}
      onWorkerCountChange={props.onWorkerCountChange}
      neutralizeReplayGain={props.neutralizeReplayGain}
      onToggleReplayGain={props.onToggleNeutralizeReplayGain}
      allowFrameGain={props.allowFrameGain}
      onToggleFrameGain={props.onToggleAllowFrameGain}
      enableNotifications={props.notificationsEnabled}
      onToggleNotifications={props.onToggleNotifications}
    />
  );
});
export function WaveformComparisonSlot(props: WaveformComparisonSlotProps) {
  return <WaveformComparisonDialog track={props.track} onClose={props.onClose} />;
}
