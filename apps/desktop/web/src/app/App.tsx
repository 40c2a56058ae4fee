import { useCallback, useEffect, useMemo, useState } from 'react';
import { checkEncoderAvailability, openFolderInExplorer, pickFolderDialog } from '../bridge/commands';
import { isDesktopShell } from '../bridge/env';
import { errorText } from '../bridge/errors';
import { guessDefaultOutputDir } from '../bridge/paths';
import { readHideSimulationBanner } from '../bridge/storage';
import { processNote, readinessOf } from '../model/batchRunner';
import { librarySummary } from '../model/librarySummary';
import { trackById } from '../model/trackPatcher';
import { isPathInRoot } from '../model/roots';
import type { LibrarySession } from '../model/session/librarySession';
import type { SettingsChange } from '../model/session/settings';
import type { EncoderCapabilities } from '../bridge/types';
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
import { useBatchChoice } from './useBatchChoice';
import { useImportPickers } from './useImportPickers';
import { useLibrarySession, useSessionNotices } from './useLibrarySession';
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

export interface AppProps {
  /** The page's library session (`main.tsx`); without it the root holds one of its own. */
  session?: LibrarySession;
}

export function App({ session: given }: AppProps = {}) {
  // The library lives in the session; what is kept here is what the views show of it.
  const [session, library] = useLibrarySession(given);
  const { tracks, settings: planSettings, planning, importState, batch } = library;
  const { processing, cancelling, progressPercent, lastBatchCount } = batch;

  const [activeScreen, setActiveScreen] = useState<Screen>('library');
  const [simpleMode, setSimpleMode] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [clearConfirmOpen, setClearConfirmOpen] = useState(false);
  // The track the comparison dialog shows; set from the strip or the inspector.
  const [comparisonId, setComparisonId] = useState<string | null>(null);
  const [inspectedId, setInspectedId] = useState<string | null>(null);
  const [waveformTrackId, setWaveformTrackId] = useState<string | null>(null);
  // Moving through the table with the keyboard keeps the focus there; a click or Enter
  // lets the inspector take it.
  const [inspectorTakesFocus, setInspectorTakesFocus] = useState(true);
  const [explorerCollapsed, setExplorerCollapsed] = useState(false);
  const [selectedRoot, setSelectedRoot] = useState<string | null>(null);
  const [encoderCapabilities, setEncoderCapabilities] = useState<EncoderCapabilities | null>(null);
  const [hideSimulationBanner] = useState(simulationBannerHidden);
  const { toastMessage, showToast } = useToast();
  useSessionNotices(session, showToast);
  const preferences = usePreferences();
  const shutdownWaitingCount = useShutdownEvents();
  const [mixerSession, setMixerSession] = useMixerSession(tracks);
  const destination = useDestination(session, planSettings.destinationDir, showToast);
  const pickers = useImportPickers(session, showToast);

  useEffect(() => {
    let mounted = true;
    checkEncoderAvailability()
      .then((capabilities) => {
        if (mounted) setEncoderCapabilities(capabilities);
      })
      .catch((error: unknown) => console.error('Failed to probe encoder availability:', error));
    return () => {
      mounted = false;
    };
  }, []);

  // The root's handlers for imports, plan settings and batches; the views call these.
  const handleEnqueuePaths = session.importPaths;
  const handleAddFiles = useCallback(() => void pickers.addFiles(), [pickers.addFiles]);
  const handleAddFolder = useCallback(() => void pickers.addFolder(), [pickers.addFolder]);
  const handleLoadFixtures = useCallback(() => void session.loadDemoFixtures(), [session]);
  const handleCancelImport = session.cancelImport;
  const handleSettingsChange = session.changeSettings;
  const handleStartProcessing = useCallback(() => void session.startProcessing(), [session]);
  const handleCancelProcessing = session.cancelProcessing;
  const handleRetryTrack = useCallback((id: string) => void session.retryTrack(id), [session]);
  const handleRetryAll = useCallback(() => void session.retryAll(), [session]);

  useNativeDrop(handleEnqueuePaths);

  useShortcuts({
    addFiles: handleAddFiles,
    addFolder: handleAddFolder,
    startProcessing: handleStartProcessing,
  });

  const forgetViewsOf = useCallback((gone: (id: string) => boolean) => {
    const outside = (id: string | null) => (id !== null && gone(id) ? null : id);
    setInspectedId(outside);
    setWaveformTrackId(outside);
  }, []);

  const removeRoot = useCallback(
    (root: string) => {
      if (!session.removeRoot(root)) return;
      setSelectedRoot((current) => (current === root ? null : current));
      forgetViewsOf((id) => isPathInRoot(id, root));
    },
    [forgetViewsOf, session],
  );

  const removeTrack = useCallback(
    (id: string) => {
      if (session.removeTrack(id)) forgetViewsOf((shown) => shown === id);
    },
    [forgetViewsOf, session],
  );

  const clearLibrary = useCallback(() => {
    if (!session.clear()) return;
    forgetViewsOf(() => true);
    setClearConfirmOpen(false);
  }, [forgetViewsOf, session]);

  const openClearConfirm = useCallback(() => {
    if (!session.isBatchActive()) setClearConfirmOpen(true);
  }, [session]);

  const selectTrack = useCallback((id: string, options: { keepFocus?: boolean } = {}) => {
    setInspectedId(id);
    setWaveformTrackId(id);
    setInspectorTakesFocus(options.keepFocus !== true);
  }, []);

  const loadRoot = useCallback(
    (root: string) => {
      if (session.isBatchActive()) return;
      setSelectedRoot(root);
      handleEnqueuePaths([root]);
    },
    [handleEnqueuePaths, session],
  );

  const requestAddRoot = useCallback(async () => {
    if (session.isBatchActive()) return;
    if (!isDesktopShell) {
      const musicFolder = guessDefaultOutputDir().replace(/[\\/]?Corvantis_Normalized$/, '');
      destination.setPathPrompt({ kind: 'root', defaultValue: musicFolder });
      return;
    }
    try {
      const folder = await pickFolderDialog();
      if (!folder) return;
      session.addRoot(folder);
      handleEnqueuePaths([folder]);
    } catch (error) {
      session.setActivity(`Could not add root folder: ${errorText(error)}`);
    }
  }, [destination, handleEnqueuePaths, session]);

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
    if (prompt.kind === 'destination') session.setDestination(path);
    else session.addRoot(path);
  };

  // Derived values: the library's counts are carried from the last list over the changed
  // tracks, and a track is found by its id without a pass over the list.
  const summary = librarySummary(tracks, planSettings);
  const { counts } = summary;
  const allSelected = tracks.length > 0 && counts.selected === tracks.length;
  const inspectedTrack = trackById(tracks, inspectedId);
  const waveformTrack = useMemo(() => {
    const preferred = trackById(tracks, waveformTrackId);
    return isPlayable(preferred) ? preferred : tracks.find(isPlayable);
  }, [tracks, waveformTrackId]);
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
  const importing = importState.busy;
  const { count: processCount, conflicts } = useBatchChoice(
    tracks,
    session.planManager,
    planSettings.revision,
    !processing && !planning && !importing,
    readiness.count,
  );
  const batchStatus = processing
    ? 'Processing'
    : importing
      ? importState.phase === 'scanning'
        ? 'Scanning'
        : importState.phase === 'reading'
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
  const restoreFailure = library.restore.phase === 'failed' ? library.restore : null;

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
  const onCloseInspector = useHandler(() => setInspectedId(null));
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
            rootFolders={library.rootFolders}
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
            onClearLibrary={openClearConfirm}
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
              onImportError={session.setActivity}
              savedRootCount={library.rootFolders.length}
            />
          ) : (
            <div className="library-with-waveform">
              <div className="library-table-container">
                <TrackTableSlot
                  tracks={tracks}
                  onToggleOne={session.toggleOne}
                  onToggleRange={session.toggleRange}
                  onToggleAll={session.toggleAll}
                  allSelected={allSelected}
                  onSelectTrack={selectTrack}
                  onRemoveTrack={removeTrack}
                  targetLufs={planSettings.targetLufs}
                  isProcessing={processing}
                  selectedTrackId={inspectedId}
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
              takeFocus={inspectorTakesFocus}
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
        importState={importState}
        lastBatchCount={lastBatchCount}
        batchTotal={batch.runningCount}
        batchPercent={progressPercent}
        recentActivity={library.activity}
        onCancel={handleCancelImport}
      />
      <ControlBarSlot
        targetLufs={planSettings.targetLufs}
        ceilingDbtp={planSettings.ceilingDbtp}
        mode={planSettings.mode}
        onTargetChange={onTargetChange}
        onCeilingChange={onCeilingChange}
        onModeChange={onModeChange}
        destination={planSettings.destinationDir}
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
        processCount={processCount}
        processNote={processNote(readiness, conflicts, counts)}
        encoderCapabilities={encoderCapabilities}
      />
    </div>
  );

  return (
    <div className={`app-root ${simpleMode ? 'simple-mode' : 'advanced-mode'}`}>
      {showSimulationBanner || shutdownWaitingCount !== null || showEncoderBanner || restoreFailure ? (
        <section className="app-notices" aria-label="Notices">
          {restoreFailure && (
            <RestoreNotice status={restoreFailure} onRetry={session.retryRestore} onStartNew={session.startNewLibrary} />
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
            destination={planSettings.destinationDir}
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
        isOpen={clearConfirmOpen}
        title="Clear Active Library Session"
        description="Clear all tracks from the library session? Converted audio files in your destination folder will remain on disk."
        confirmLabel="Clear Library"
        cancelLabel="Cancel"
        variant="danger"
        initialFocus="cancel"
        onConfirm={clearLibrary}
        onCancel={() => setClearConfirmOpen(false)}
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
