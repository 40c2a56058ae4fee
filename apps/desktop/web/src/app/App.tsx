import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { checkEncoderAvailability, openFolderInExplorer, pickFolderDialog } from '../bridge/commands';
import { isDesktopShell } from '../bridge/env';
import { errorText } from '../bridge/errors';
import { guessDefaultOutputDir } from '../bridge/paths';
import { readHideSimulationBanner, readRootMusicFolders, writeRootMusicFolders } from '../bridge/storage';
import { destinationConflictLine, readinessOf } from '../model/batchRunner';
import { librarySummary } from '../model/librarySummary';
import { isAwaitingAnalysis, replansAtStart } from '../model/planManager';
import { trackById } from '../model/trackPatcher';
import { addRootFolder, isPathInRoot, removeRootFolder, rootDisplayName } from '../model/roots';
import type { EncoderCapabilities } from '../bridge/types';
import type { TrackListUpdate } from '../model/trackPatcher';
import { EncoderBanner, ShutdownBanner, SimulationBanner } from '../components/shell/Banners';
import { ConfirmDialog } from '../components/shell/ConfirmDialog';
import { HeaderBar, type Screen } from '../components/shell/HeaderBar';
import { Toast } from '../components/shell/Toast';
import { needsEncoderBannerFor } from './encoderBanner';
import { useMixerSession } from './mixerSession';
import {
  AuditViewSlot,
  ControlBarSlot,
  DropZoneSlot,
  GuideScreenSlot,
  ImportStatusSlot,
  InlineWaveformSlot,
  MixerScreenSlot,
  MusicExplorerSlot,
  SettingsDialogSlot,
  TrackInspectorSlot,
  TrackTableSlot,
  WaveformComparisonSlot,
} from './slots';
import type { TrackItem } from '../model/trackItem';
import { useDestination } from './useDestination';
import { useBatch, useDestinationConflicts } from './useBatch';
import { useImport } from './useImport';
import { usePlans, type SettingsChange } from './usePlans';
import { useLibrary } from './useLibrary';
import { RestoreNotice } from './RestoreNotice';
import { usePreferences } from './usePreferences';
import { useShortcuts } from './useShortcuts';
import { useNativeDrop, useShutdownEvents } from './useShellEvents';
import { useHandler } from './useHandler';
import { useToast } from './useToast';

declare global {
  interface Window {
    __HIDE_SIMULATION_BANNER__?: unknown;
  }
}

function simulationBannerHidden(): boolean {
  return (
    window.location.search.includes('hide_banner') ||
    readHideSimulationBanner() ||
    Boolean(window.__HIDE_SIMULATION_BANNER__)
  );
}

function isPlayable(track: TrackItem | undefined): track is TrackItem {
  return Boolean(track && track.source?.fingerprint && track.source.channels > 0);
}

/** One or more plan settings the user changed (control bar, destination, settings dialog). */
export type { SettingsChange };

export function App() {
  const mountedRef = useRef(false);
  useEffect(() => {
    mountedRef.current = true;
    return () => {
      mountedRef.current = false;
    };
  }, []);

  // Set while a batch processes (from its start to its end) and while one runs (from the
  // start request until it has been saved); the batch hook keeps them.
  const processingRef = useRef(false);
  const batchRunningRef = useRef(false);
  // Library and settings changes are refused from the click that starts a batch, not only
  // once its job session is open.
  const isBatchActive = useCallback(() => processingRef.current || batchRunningRef.current, []);

  const [activeScreen, setActiveScreen] = useState<Screen>('library');
  const [simpleMode, setSimpleMode] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  // The track the comparison dialog shows; set from the strip or the inspector.
  const [comparisonId, setComparisonId] = useState<string | null>(null);
  const [explorerCollapsed, setExplorerCollapsed] = useState(false);
  const [selectedRoot, setSelectedRoot] = useState<string | null>(null);
  const [rootFolders, setRootFolders] = useState(readRootMusicFolders);
  const [recentActivity, setRecentActivity] = useState('No recent activity');
  const [encoderCapabilities, setEncoderCapabilities] = useState<EncoderCapabilities | null>(null);
  const [hideSimulationBanner] = useState(simulationBannerHidden);
  const { toastMessage, showToast } = useToast();
  const preferences = usePreferences();
  const shutdownWaitingCount = useShutdownEvents();

  const cancelImportQueueRef = useRef<() => void>(() => undefined);
  const onRestoredRef = useRef<(restored: TrackItem[]) => void>(() => undefined);
  const library = useLibrary({
    mountedRef,
    processingRef,
    isBatchActive,
    setRecentActivity,
    cancelImportQueue: useCallback(() => cancelImportQueueRef.current(), []),
    onRestored: useCallback((restored: TrackItem[]) => onRestoredRef.current(restored), []),
    showFailure: showToast,
  });
  const { tracks } = library;
  const [mixerSession, setMixerSession] = useMixerSession(tracks);
  // Work that ends after the root went away changes nothing.
  const libraryUpdate = library.updateTracks;
  const updateTracks = useCallback<TrackListUpdate>(
    (update) => {
      if (mountedRef.current) libraryUpdate(update);
    },
    [libraryUpdate],
  );
  const preferencesRef = useRef(preferences);
  preferencesRef.current = preferences;

  const plans = usePlans({
    mountedRef,
    isBatchActive,
    getTracks: library.getTracks,
    updateTracks,
    showToast,
  });
  const planSettings = plans.settings;
  const planning = plans.planning;

  const rememberRoots = useCallback((roots: string[]) => {
    if (roots.length === 0) return;
    const stored = readRootMusicFolders();
    const next = [...stored];
    for (const root of roots) if (!next.includes(root)) next.push(root);
    if (next.length !== stored.length) writeRootMusicFolders(next);
    setRootFolders(readRootMusicFolders());
  }, []);

  const importer = useImport({
    mountedRef,
    batchActive: isBatchActive,
    getTracks: library.getTracks,
    updateTracks,
    planManager: plans.manager,
    replanTracks: plans.replanTracks,
    workerCount: () => preferencesRef.current.workerCount,
    rememberRoots,
    setRecentActivity,
    showToast,
  });
  cancelImportQueueRef.current = importer.cancelImportQueue;
  // Restored plans were made in an earlier run, at settings this run may not have: every
  // restored track is planned again, and the tracks whose import was cut short are imported
  // again where they are.
  onRestoredRef.current = (restored) => {
    void plans.replanFollowing(restored.filter(replansAtStart));
    const awaiting = restored.filter(isAwaitingAnalysis).map((track) => track.source.path);
    if (awaiting.length > 0) importer.enqueuePaths(awaiting);
  };

  const batch = useBatch({
    mountedRef,
    processingRef,
    batchRunningRef,
    planningRef: plans.planningRef,
    isImportBusy: importer.isImportBusy,
    getTracks: library.getTracks,
    updateTracks,
    saveNow: library.saveNow,
    planManager: plans.manager,
    workerCount: () => preferencesRef.current.workerCount,
    notificationsEnabled: () => preferencesRef.current.notificationsEnabled,
    setRecentActivity,
    showToast,
  });
  const { processing, cancelling, progressPercent, lastBatchCount } = batch;

  const destination = useDestination({
    mountedRef,
    isBatchActive,
    setRecentActivity,
    showToast,
    onDestinationChange: (folder, chosen) => {
      if (chosen) plans.changeSettings({ destinationDir: folder });
      else plans.applyDefaultDestination(folder);
    },
  });

  useEffect(() => {
    checkEncoderAvailability()
      .then((capabilities) => {
        if (mountedRef.current) setEncoderCapabilities(capabilities);
      })
      .catch((error: unknown) => console.error('Failed to probe encoder availability:', error));
  }, []);

  // The root's handlers for imports, plan settings and batches; the views call these.
  const handleEnqueuePaths = importer.enqueuePaths;
  const handleAddFiles = useCallback(() => void importer.addFiles(), [importer.addFiles]);
  const handleAddFolder = useCallback(() => void importer.addFolder(), [importer.addFolder]);
  const handleLoadFixtures = useCallback(() => void importer.loadDemoFixtures(), [importer.loadDemoFixtures]);
  const handleCancelImport = importer.cancelImport;
  const handleSettingsChange = plans.changeSettings;
  const handleStartProcessing = useCallback(() => void batch.startProcessing(), [batch.startProcessing]);
  const handleCancelProcessing = batch.cancelProcessing;
  const handleRetryTrack = useCallback((id: string) => void plans.retryTrack(id), [plans.retryTrack]);
  const handleRetryAll = useCallback(() => void plans.retryAll(), [plans.retryAll]);

  useNativeDrop(handleEnqueuePaths);

  useShortcuts({
    addFiles: handleAddFiles,
    addFolder: handleAddFolder,
    startProcessing: handleStartProcessing,
  });

  const addRoot = useCallback((path: string) => {
    setRootFolders(addRootFolder(path));
  }, []);

  const { cancelImportOf } = importer;
  const { setInspectedId, setWaveformTrackId } = library;
  const removeRoot = useCallback(
    (root: string) => {
      if (isBatchActive()) return;
      setRootFolders(removeRootFolder(root));
      setSelectedRoot((current) => (current === root ? null : current));
      // Only the import of paths inside this root is cancelled; other roots' imports go on.
      cancelImportOf((path) => isPathInRoot(path, root));
      updateTracks((list) => list.filter((track) => !isPathInRoot(track.source.path, root)));
      const outside = (id: string | null) => (id !== null && isPathInRoot(id, root) ? null : id);
      setInspectedId(outside);
      setWaveformTrackId(outside);
      setRecentActivity(`Removed root: ${rootDisplayName(root)}`);
    },
    [isBatchActive, cancelImportOf, setInspectedId, setWaveformTrackId, updateTracks],
  );

  const loadRoot = useCallback(
    (root: string) => {
      if (isBatchActive()) return;
      setSelectedRoot(root);
      handleEnqueuePaths([root]);
    },
    [handleEnqueuePaths],
  );

  const requestAddRoot = useCallback(async () => {
    if (isBatchActive()) return;
    if (!isDesktopShell) {
      const musicFolder = guessDefaultOutputDir().replace(/[\\/]?Corvantis_Normalized$/, '');
      destination.setPathPrompt({ kind: 'root', defaultValue: musicFolder });
      return;
    }
    try {
      const folder = await pickFolderDialog();
      if (!folder || !mountedRef.current) return;
      addRoot(folder);
      handleEnqueuePaths([folder]);
    } catch (error) {
      setRecentActivity(`Could not add root folder: ${errorText(error)}`);
    }
  }, [addRoot, destination, handleEnqueuePaths]);

  const openFolder = useCallback(
    async (path: string) => {
      try {
        await openFolderInExplorer(path);
      } catch (error) {
        showToast(`Could not open folder: ${errorText(error)}`);
      }
    },
    [showToast],
  );

  const confirmPathPrompt = (value?: string) => {
    const prompt = destination.pathPrompt;
    destination.setPathPrompt(null);
    const path = (value ?? '').trim();
    if (!prompt || path === '') return;
    if (prompt.kind === 'destination') destination.setDestination(path);
    else addRoot(path);
  };

  // Derived values: the library's counts are carried from the last list over the changed
  // tracks, and a track is found by its id without a pass over the list.
  const summary = librarySummary(tracks, plans.manager.getRevision());
  const { counts } = summary;
  const allSelected = tracks.length > 0 && counts.selected === tracks.length;
  const inspectedTrack = trackById(tracks, library.inspectedId);
  const waveformTrack = useMemo(() => {
    const preferred = trackById(tracks, library.waveformTrackId);
    return isPlayable(preferred) ? preferred : tracks.find(isPlayable);
  }, [tracks, library.waveformTrackId]);
  const comparisonTrack = useMemo(() => {
    const chosen = trackById(tracks, comparisonId);
    return isPlayable(chosen) ? chosen : undefined;
  }, [tracks, comparisonId]);
  const comparisonOpen = comparisonTrack !== undefined;
  // A comparison whose track went away (or lost its waveform) is closed, not kept for later.
  useEffect(() => {
    if (comparisonId !== null && !comparisonOpen) setComparisonId(null);
  }, [comparisonId, comparisonOpen]);
  const readiness = readinessOf(counts);
  const importing = importer.importState.busy;
  const conflicts = useDestinationConflicts(tracks, plans.manager, plans.manager.getRevision(), !processing && !planning && !importing);
  const batchStatus = processing
    ? 'Processing'
    : importing
      ? importer.importState.phase === 'scanning'
        ? 'Scanning'
        : importer.importState.phase === 'reading'
          ? 'Reading'
          : 'Analyzing'
      : planning
        ? 'Planning'
        : 'Ready';
  const showEncoderBanner = needsEncoderBannerFor(
    encoderCapabilities,
    counts,
    planSettings.mode,
    planSettings.allowFrameGain,
  );
  const libraryEmpty = tracks.length === 0;
  const restoreFailure = library.restoreStatus.phase === 'failed' ? library.restoreStatus : null;

  // The views' handlers stay the same functions from render to render, so that a memoised view
  // whose values did not change is not rendered again with every change of the library.
  const onAddRoot = useHandler(() => void requestAddRoot());
  const onOpenRoot = useHandler((root: string) => void openFolder(root));
  const onToggleExplorer = useHandler(() => setExplorerCollapsed((collapsed) => !collapsed));
  const onExpandWaveform = useHandler(() => {
    if (waveformTrack) setComparisonId(waveformTrack.id);
  });
  const onCompareInspected = useHandler(() => {
    if (inspectedTrack) setComparisonId(inspectedTrack.id);
  });
  const onCloseInspector = useHandler(() => library.setInspectedId(null));
  const onTargetChange = useHandler((targetLufs: number) => handleSettingsChange({ targetLufs }));
  const onCeilingChange = useHandler((ceilingDbtp: number) => handleSettingsChange({ ceilingDbtp }));
  const onModeChange = useHandler((mode: typeof planSettings.mode) => handleSettingsChange({ mode }));
  const onChooseDestination = useHandler(() => void destination.chooseDestination());
  const onOpenDestination = useHandler(() => void destination.openDestination());
  const onOpenSettings = useHandler(() => setSettingsOpen(true));
  const onCloseSettings = useHandler(() => setSettingsOpen(false));
  const onToggleReplayGain = useHandler(() =>
    handleSettingsChange({ neutralizeReplayGain: !planSettings.neutralizeReplayGain }),
  );
  const onToggleFrameGain = useHandler(() => handleSettingsChange({ allowFrameGain: !planSettings.allowFrameGain }));
  const onToggleNotifications = useHandler(() => preferences.setNotificationsEnabled(!preferences.notificationsEnabled));
  const showSimulationBanner = !isDesktopShell && !hideSimulationBanner;

  const libraryScreen = (
    <div className={`library-screen${libraryEmpty ? ' library-screen-empty' : ''}`}>
      <div className={`library-workspace${explorerCollapsed ? ' explorer-collapsed' : ''}`}>
        {!simpleMode && (
          <MusicExplorerSlot
            rootFolders={rootFolders}
            onAddRoot={onAddRoot}
            onRemoveRoot={removeRoot}
            onSelectRoot={loadRoot}
            onOpenRoot={onOpenRoot}
            collapsed={explorerCollapsed}
            onToggleCollapsed={onToggleExplorer}
            loadedTrackCount={tracks.length}
            paths={summary.paths}
            selectedRoot={selectedRoot}
            batchStatus={batchStatus}
            onClearLibrary={library.openClearConfirm}
            isProcessing={processing}
            isImporting={importing}
            onCancelImport={handleCancelImport}
          />
        )}
        <div className="library-main">
          {libraryEmpty ? (
            <DropZoneSlot
              onAddPaths={handleEnqueuePaths}
              onAddFiles={handleAddFiles}
              onAddFolder={handleAddFolder}
              onLoadDemoFixtures={handleLoadFixtures}
              onImportError={setRecentActivity}
              savedRootCount={rootFolders.length}
            />
          ) : (
            <div className="library-with-waveform">
              <div className="library-table-container">
                <TrackTableSlot
                  tracks={tracks}
                  onToggleOne={library.toggleOne}
                  onToggleRange={library.toggleRange}
                  onToggleAll={library.toggleAll}
                  allSelected={allSelected}
                  onSelectTrack={library.selectTrack}
                  onRemoveTrack={library.removeTrack}
                  targetLufs={planSettings.targetLufs}
                  isProcessing={processing}
                  selectedTrackId={library.inspectedId}
                />
              </div>
              {waveformTrack && (
                <InlineWaveformSlot
                  track={waveformTrack}
                  suspended={processing || comparisonOpen}
                  onExpand={onExpandWaveform}
                />
              )}
            </div>
          )}
          {!simpleMode && inspectedTrack && (
            <TrackInspectorSlot
              track={inspectedTrack}
              onCompare={isPlayable(inspectedTrack) ? onCompareInspected : undefined}
              onClose={onCloseInspector}
              takeFocus={library.inspectorTakesFocus}
            />
          )}
        </div>
      </div>
      {simpleMode && (
        <p className="simple-mode-summary">
          {`Simple mode · ${planSettings.mode === 'PreserveDynamics' ? 'Preserve Dynamics' : 'Match Target'} · Peak ceiling ${planSettings.ceilingDbtp.toFixed(1)} dBTP. Advanced shows all controls; switching views keeps your settings.`}
        </p>
      )}
      <ImportStatusSlot
        importState={importer.importState}
        lastBatchCount={lastBatchCount}
        batchTotal={batch.runningCount}
        batchPercent={progressPercent}
        recentActivity={recentActivity}
        onCancel={handleCancelImport}
      />
      <ControlBarSlot
        targetLufs={planSettings.targetLufs}
        ceilingDbtp={planSettings.ceilingDbtp}
        mode={planSettings.mode}
        onTargetChange={onTargetChange}
        onCeilingChange={onCeilingChange}
        onModeChange={onModeChange}
        destination={destination.destination}
        onChooseDestination={onChooseDestination}
        onOpenDestination={onOpenDestination}
        onAddFiles={handleAddFiles}
        onAddFolder={handleAddFolder}
        onStartProcessing={handleStartProcessing}
        onCancelProcessing={handleCancelProcessing}
        isProcessing={processing}
        isCancelling={cancelling}
        isPlanning={planning}
        isImporting={importing}
        progressPercent={progressPercent}
        trackCount={tracks.length}
        processCount={readiness.count - conflicts.byId.size}
        processNote={destinationConflictLine(conflicts) || readiness.reason}
        encoderCapabilities={encoderCapabilities}
      />
    </div>
  );

  return (
    <div className={`app-root ${simpleMode ? 'simple-mode' : 'advanced-mode'}`}>
      {showSimulationBanner || shutdownWaitingCount !== null || showEncoderBanner || restoreFailure ? (
        <section className="app-notices" aria-label="Notices">
          {restoreFailure && (
            <RestoreNotice status={restoreFailure} onRetry={library.retryRestore} onStartNew={library.startNewLibrary} />
          )}
          {showSimulationBanner && <SimulationBanner />}
          {shutdownWaitingCount !== null && <ShutdownBanner workerCount={shutdownWaitingCount} />}
          {showEncoderBanner && <EncoderBanner />}
        </section>
      ) : null}
      <HeaderBar
        simpleMode={simpleMode}
        onSimpleModeChange={setSimpleMode}
        onOpenSettings={onOpenSettings}
        activeScreen={activeScreen}
        onNavigate={setActiveScreen}
        onNotify={showToast}
      />

      <main className="app-main">
        {activeScreen === 'library' && libraryScreen}
        {activeScreen === 'mixer' && (
          <MixerScreenSlot
            targetLufs={planSettings.targetLufs}
            ceilingDbtp={planSettings.ceilingDbtp}
            mode={planSettings.mode === 'PreserveDynamics' ? 'preserve' : 'match'}
            simpleMode={simpleMode}
            tracks={tracks}
            session={mixerSession}
            onSessionChange={setMixerSession}
            onGoToAudit={() => setActiveScreen('results')}
            onProcess={handleStartProcessing}
            onAddPaths={handleEnqueuePaths}
            onOpenFolder={(path) => void openFolder(path)}
          />
        )}
        {activeScreen === 'results' && (
          <AuditViewSlot
            tracks={tracks}
            destination={destination.destination}
            onRetryTrack={handleRetryTrack}
            onRetryAllFailed={handleRetryAll}
            onNotify={showToast}
          />
        )}
        {activeScreen === 'guide' && <GuideScreenSlot onBack={() => setActiveScreen('library')} />}
      </main>

      {comparisonTrack && <WaveformComparisonSlot track={comparisonTrack} onClose={() => setComparisonId(null)} />}
      <SettingsDialogSlot
        isOpen={settingsOpen}
        onClose={onCloseSettings}
        workerCount={preferences.workerCount}
        onWorkerCountChange={preferences.setWorkerCount}
        neutralizeReplayGain={planSettings.neutralizeReplayGain}
        onToggleNeutralizeReplayGain={onToggleReplayGain}
        allowFrameGain={planSettings.allowFrameGain}
        onToggleAllowFrameGain={onToggleFrameGain}
        notificationsEnabled={preferences.notificationsEnabled}
        onToggleNotifications={onToggleNotifications}
      />
      <ConfirmDialog
        isOpen={library.clearConfirmOpen}
        title="Clear Active Library Session"
        description="Clear all tracks from the library session? Converted audio files in your destination folder will remain on disk."
        confirmLabel="Clear Library"
        cancelLabel="Cancel"
        variant="danger"
        initialFocus="cancel"
        onConfirm={library.clearLibrary}
        onCancel={library.closeClearConfirm}
      />
      <ConfirmDialog
        isOpen={destination.pathPrompt !== null}
        title={destination.pathPrompt?.kind === 'root' ? 'Add Saved Music Root' : 'Set Destination Directory'}
        description={
          destination.pathPrompt?.kind === 'root'
            ? 'Enter a music root folder path to add to Music Explorer.'
            : 'Enter the folder path where normalized output files should be staged and written.'
        }
        confirmLabel="Save Path"
        cancelLabel="Cancel"
        variant="primary"
        initialFocus="input"
        inputLabel="Directory path"
        inputDefaultValue={destination.pathPrompt?.defaultValue ?? ''}
        onConfirm={confirmPathPrompt}
        onCancel={() => destination.setPathPrompt(null)}
      />
      <Toast message={toastMessage} />
    </div>
  );
}
