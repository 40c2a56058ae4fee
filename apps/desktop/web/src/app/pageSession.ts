// The page's library session: bound to the bridge's commands and the page's storage, and to
// the page's own moments (the shell's closing save, unload, the window regaining the focus).
import * as commands from '../bridge/commands';
import { keptElementTexts, stringifyListInSlices } from '../bridge/jsonSlices';
import { sendDesktopNotification } from '../bridge/notify';
import type { PlanRequest } from '../bridge/types';
import { guessDefaultOutputDir } from '../bridge/paths';
import {
  readDestinationDir,
  readNotificationsEnabled,
  readRootMusicFolders,
  readWorkerCount,
  writeDestinationDir,
  writeRootMusicFolders,
} from '../bridge/storage';
import { setTaskbarProgress } from '../bridge/taskbar';
import { randomUuid } from '../bridge/uuid';
import { createLibrarySession, type LibrarySession } from '../model/session/librarySession';
import type { LibrarySessionServices } from '../model/session/services';

export const LEAVE_WHILE_PROCESSING_TEXT =
  'A Corvantis audio processing job is actively running. Leaving now will cancel processing.';

/** The session's back end and storage in the shell (or the browser simulation). */
export function pageLibraryServices(): LibrarySessionServices {
  // Tracks are never changed in place, so each track's text is written once and kept with it:
  // a save writes only the tracks changed since the last one and joins the others' texts.
  const trackText = keptElementTexts();
  // A track's source and analysis are kept whole too: a re-plan of the library writes each once.
  const sourceText = keptElementTexts();
  const analysisText = keptElementTexts();
  const planRequestText = (element: unknown) => {
    const { sourceFile, analysis } = element as PlanRequest;
    return `{"sourceFile":${sourceText(sourceFile)},"analysis":${analysisText(analysis)}}`;
  };
  return {
    getSavedLibrarySession: commands.getSavedLibrarySession,
    writeList: (list, signal) => stringifyListInSlices(list, { signal, elementText: trackText }),
    saveLibrarySessionText: commands.saveLibrarySessionText,
    saveLibrarySession: commands.saveLibrarySession,
    removeLibraryTrack: commands.removeLibraryTrack,
    clearLibrarySession: commands.clearLibrarySession,
    keepLibrarySessionCopy: commands.keepLibrarySessionCopy,
    cancelAnalysis: commands.cancelAnalysis,
    resetCancelAnalysisFlag: commands.resetCancelAnalysisFlag,
    discover: (paths, requestId, onProgress, signal) => commands.discoverFiles(paths, true, requestId, onProgress, signal),
    analyzeTrack: commands.analyzeTrack,
    probeFile: commands.probeFile,
    resolveDemoFixtures: commands.resolveDemoFixtures,
    generateProcessingPlan: commands.generateProcessingPlan,
    generateProcessingPlans: async (tracks, settings, onPiece) =>
      commands.generateProcessingPlans(await stringifyListInSlices(tracks, { elementText: planRequestText }), settings, onPiece),
    lookAtPaths: async (paths) => commands.lookAtPaths(await stringifyListInSlices(paths)),
    getDefaultOutputDir: commands.getDefaultOutputDir,
    startJobSession: commands.startJobSession,
    endJobSession: commands.endJobSession,
    resetCancelFlag: commands.resetCancelFlag,
    startProcessingTrack: commands.startProcessingTrack,
    cancelProcessing: commands.cancelProcessing,
    setTaskbarProgress,
    sendNotification: sendDesktopNotification,
    uuid: randomUuid,
    storage: {
      initialSettings: () => ({
        targetLufs: -12,
        ceilingDbtp: -1,
        mode: 'PreserveDynamics',
        destinationDir: readDestinationDir() ?? guessDefaultOutputDir(),
        allowFrameGain: true,
        neutralizeReplayGain: true,
      }),
      hasStoredDestination: () => readDestinationDir() !== null,
      writeDestinationDir,
      readRootMusicFolders,
      writeRootMusicFolders,
      workerCount: readWorkerCount,
      notificationsEnabled: readNotificationsEnabled,
    },
  };
}

/**
 * Ties the session to the page: the shell waits for its closing save before the page unloads
 * (the window closes, the page reloads); unloading saves what is not stored yet and asks
 * first while a batch runs; the window regaining the focus looks for deleted outputs again.
 * Answers the undoing of all of it.
 */
export function connectToPage(session: LibrarySession): () => void {
  const onBeforeUnload = (event: BeforeUnloadEvent) => {
    session.saveAtOnce();
    if (!session.getState().batch.processing) return undefined;
    event.preventDefault();
    event.returnValue = LEAVE_WHILE_PROCESSING_TEXT;
    return LEAVE_WHILE_PROCESSING_TEXT;
  };
  const onFocus = () => session.recheck();
  commands.setClosingSave(session.close);
  window.addEventListener('beforeunload', onBeforeUnload);
  window.addEventListener('focus', onFocus);
  return () => {
    commands.setClosingSave(null);
    window.removeEventListener('beforeunload', onBeforeUnload);
    window.removeEventListener('focus', onFocus);
  };
}

/** A session for the page, connected to it and restoring the saved library. */
export function startPageSession(): { session: LibrarySession; end: () => void } {
  const session = createLibrarySession(pageLibraryServices());
  const disconnect = connectToPage(session);
  session.start();
  return {
    session,
    end() {
      disconnect();
      session.dispose();
    },
  };
}
