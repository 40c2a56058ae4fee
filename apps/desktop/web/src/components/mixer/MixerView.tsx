// The "Mixer Preview" screen's layout: the crates rail, the transport bar over the deck bay, and
// the master bus with the channel inspector; it owns the mixer engine and reports its state to the
// application root as a MixerSession.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { TrackItemDto } from '../../bridge/types';
import type { AlgorithmMode, PhraseMode } from '../../model/mixer/channel';
import { deckHoldingTrack } from '../../model/mixer/deckList';
import { EMPTY_MIXER_SESSION, fixSelection, type CrateKey, type MixerSession } from '../../model/mixerSession';
import { AddTrackDialog } from './AddTrackDialog';
import { ChannelInspector } from './ChannelInspector';
import { CrateRail } from './CrateRail';
import { DeckBay } from './DeckBay';
import { MasterBusPanel } from './MixerMeters';
import { MixerToast } from './MixerToast';
import { MixerTransport } from './MixerTransport';
import { useDeckLoading } from './useDeckLoading';
import { useDesktopDrops } from './useDesktopDrops';
import { useImportFiles } from './useImportFiles';
import { useMixerEngine } from './useMixerEngine';
import { useMixerLayout } from './useMixerLayout';
import { useMixerToast } from './useMixerToast';
import { useSessionReport } from './useSessionReport';
import './mixer.css';

export interface MixerViewProps {
  targetLufs?: number;
  peakCeiling?: number;
  algorithmMode?: AlgorithmMode;
  simpleMode: boolean;
  tracks?: readonly TrackItemDto[];
  sessionState?: MixerSession;
  onSessionChange: (session: MixerSession) => void;
  onExecuteProcess?: () => void;
  onAddFiles?: (paths: string[]) => void;
  onOpenFolder: (path: string) => void;
}

/** A function of stable identity that calls the newest `fn` (handlers the root makes per render). */
function useLatest<A extends unknown[]>(fn: ((...args: A) => void) | undefined): (...args: A) => void {
  const ref = useRef(fn);
  ref.current = fn;
  return useCallback((...args: A) => ref.current?.(...args), []);
}

export function MixerView(props: MixerViewProps) {
  const incoming = props.sessionState ?? EMPTY_MIXER_SESSION;
  const tracks = useMemo(() => props.tracks ?? [], [props.tracks]);
  const targetLufs = props.targetLufs ?? -14;
  const peakCeiling = props.peakCeiling ?? -1;
  const algorithmMode = props.algorithmMode ?? 'preserve';
  const { onSessionChange, onExecuteProcess } = props;
  const addFiles = useLatest(props.onAddFiles);
  const onAddFiles = props.onAddFiles ? addFiles : undefined;
  const onOpenFolder = useLatest(props.onOpenFolder);

  const { state, engine } = useMixerEngine({
    initialChannels: incoming.channels,
    targetLufs,
    peakCeiling,
    algorithmMode,
    tracks,
    initialMonitorVolume: incoming.monitorVolume,
  });
  const channels = state.channels;

  const [viewMode, setViewMode] = useState<'simple' | 'advanced'>(props.simpleMode ? 'simple' : 'advanced');
  useEffect(() => setViewMode(props.simpleMode ? 'simple' : 'advanced'), [props.simpleMode]);
  const [crate, setCrate] = useState<CrateKey>(incoming.selectedCrateKey ?? 'all');
  const [selectedId, setSelectedId] = useState(() => fixSelection(incoming.channels, incoming.selectedChannelId));
  const [globalPhrase, setGlobalPhraseState] = useState<PhraseMode>(incoming.globalPhrase ?? 'auto');
  const [globalNorm, setGlobalNormState] = useState(incoming.auditionMode !== 'raw');
  const [dialogOpen, setDialogOpen] = useState(false);
  const [toast, showToast] = useMixerToast();
  const [layout, patchLayout] = useMixerLayout();
  const screenRef = useRef<HTMLElement>(null);

  // Derived, not written back: a load selects its new deck in the same handler that changes the
  // decks, but the view may see the engine's new decks one render before that selection (the
  // store's update renders first), and writing the fallback back would lose the selection.
  const selected = fixSelection(channels, selectedId);

  useSessionReport(
    incoming,
    channels,
    {
      selectedChannelId: selected,
      auditionMode: globalNorm ? 'norm' : 'raw',
      globalPhrase,
      selectedCrateKey: crate,
      monitorVolume: state.monitorVolume,
    },
    engine.getSnapshotChannels,
    onSessionChange,
  );

  const openDialog = useCallback(() => setDialogOpen(true), []);
  const closeDialog = useCallback(() => setDialogOpen(false), []);
  const { dropOnDeck, dropOnBay, addTrack } = useDeckLoading({
    engine,
    onAddFiles,
    showToast,
    select: setSelectedId,
    closeDialog,
  });
  const { importFiles, importInput } = useImportFiles(onAddFiles);
  useDesktopDrops(screenRef, dropOnDeck, dropOnBay);

  const importFromDialog = useCallback(() => {
    setDialogOpen(false);
    importFiles();
  }, [importFiles]);
  const selectDeck = useCallback(
    (id: string) => {
      engine.unlockAudio();
      setSelectedId(id);
    },
    [engine],
  );
  const removeDeck = useCallback(
    (id: string) => {
      engine.removeChannel(id);
      showToast('Channel removed from mixer.');
    },
    [engine, showToast],
  );
  const deckOf = useCallback((track: TrackItemDto) => deckHoldingTrack(channels, track), [channels]);
  const inspected = channels.find((c) => c.id === selected) ?? channels[0];
  const simple = viewMode === 'simple';

  const setNorm = (flag: boolean) => {
    setGlobalNormState(flag);
    engine.setGlobalNorm(flag);
    showToast(
      flag
        ? 'After (Normalized): All channels aligned to Target Loudness'
        : 'Before (Raw): Unnormalized club mixer levels',
    );
  };
  const setPhrase = (phrase: PhraseMode) => {
    setGlobalPhraseState(phrase);
    engine.setGlobalPhrase(phrase);
  };
  const toggleRight = () => patchLayout({ rightCollapsed: !layout.rightCollapsed });

  return (
    <section
      className="app-screen mixer-screen flex flex-row h-full min-h-0 bg-[#0b0f14] text-slate-200"
      data-screen="mixer"
      onPointerDownCapture={engine.unlockAudio}
      ref={screenRef}
    >
      <CrateRail
        collapsed={layout.leftCollapsed}
        onCollapse={(collapsed) => patchLayout({ leftCollapsed: collapsed })}
        tracks={tracks}
        crate={crate}
        onCrate={setCrate}
        deckCount={channels.length}
        deckOf={deckOf}
        onAddTrack={addTrack}
        onOpenDialog={openDialog}
        onResetFaders={() => {
          engine.resetAllFaders();
          showToast('All channel faders and trims reset to 0.0 dB Unity.');
        }}
      />

      <div className="flex min-w-0 flex-1 flex-col">
        <MixerTransport
          isPlayingAll={state.isPlayingAll}
          audioMonitorEnabled={state.audioMonitorEnabled}
          globalNorm={globalNorm}
          globalPhrase={globalPhrase}
          wide={layout.width >= 1536}
          compact={layout.compact}
          simple={simple}
          rightCollapsed={layout.rightCollapsed}
          onTogglePlayAll={engine.togglePlayAll}
          onClearClips={() => {
            engine.resetAllClips();
            showToast('All Peak-Hold markers and OVER indicators cleared.');
          }}
          onToggleMonitor={engine.toggleAudioMonitor}
          onSetNorm={setNorm}
          onSetPhrase={setPhrase}
          onExecuteProcess={onExecuteProcess}
          onViewMode={setViewMode}
          onToggleRight={toggleRight}
        />

        <DeckBay
          channels={channels}
          selectedId={selected}
          strip={{
            algorithmMode,
            peakCeiling,
            targetLufs,
            simpleMode: simple,
            onSelect: selectDeck,
            onTogglePlay: engine.toggleChannelPlay,
            onRemove: removeDeck,
            onToggleNormalized: engine.toggleChannelNormalized,
            onUpdateFader: engine.updateChannelFader,
            onToggleSolo: engine.toggleChannelSolo,
            onToggleMute: engine.toggleChannelMute,
            onSetPhrase: engine.setChannelPhrase,
            onClearClip: engine.clearChannelClip,
            onFileDrop: dropOnDeck,
            onOpenFolder,
          }}
          hasTracks={tracks.length > 0}
          onOpenDialog={openDialog}
          onImport={importFiles}
          onDropPaths={dropOnBay}
        />
      </div>

      <aside
        className={`shrink-0 overflow-y-auto border-l border-slate-800 bg-[#0e131a] transition-[width] duration-150 ${
          layout.rightCollapsed ? 'w-12' : 'w-72'
        }`}
        data-testid="mixer-right-rail"
      >
        <MasterBusPanel
          masterMeter={state.masterMeter}
          scopeHistory={state.scopeHistory}
          peakCeiling={peakCeiling}
          monitorVolume={state.monitorVolume}
          onUpdateMonitorVolume={engine.setMonitorVolume}
          onResetClips={engine.resetAllClips}
          collapsed={layout.rightCollapsed}
          onToggleCollapse={toggleRight}
        />
        {!layout.rightCollapsed && inspected && (
          <ChannelInspector
            channel={inspected}
            targetLufs={targetLufs}
            peakCeiling={peakCeiling}
            algorithmMode={algorithmMode}
            onResetChannel={engine.resetChannelParams}
            onUpdateTrim={engine.updateChannelTrim}
            onToggleNormalized={engine.toggleChannelNormalized}
            onReplaceTrack={dropOnDeck}
          />
        )}
      </aside>

      {dialogOpen && (
        <AddTrackDialog tracks={tracks} deckOf={deckOf} onAdd={addTrack} onClose={closeDialog} onImport={importFromDialog} />
      )}

      {importInput}

      <MixerToast message={toast} />
    </section>
  );
}
