// One wrapper per back-end command. In the desktop shell each calls the command with
// the argument keys below; in a plain browser each answers from the simulation.
import { isDesktopShell } from './env';
import { guessDefaultOutputDir } from './paths';
import * as simulation from './simulation';
import type {
  AnalysisResult,
  DiscoveryResult,
  EncoderCapabilities,
  ImportProgress,
  OutputVerification,
  PathLook,
  PlanAnswersPiece,
  PlanSettingsValues,
  ProcessingMode,
  ProcessingPlan,
  SourceFile,
  TrackItemDto,
} from './types';

type CoreModule = typeof import('./shell/core');

let coreModule: Promise<CoreModule> | null = null;

/** Loads the shell's command bridge on the first call; later calls reuse it. */
export function loadCore(): Promise<CoreModule> {
  if (!coreModule) {
    coreModule = import('./shell/core').catch((error: unknown) => {
      coreModule = null;
      throw error;
    });
  }
  return coreModule;
}

/** Calls a command by name with named arguments; rejects with the command's error text. */
export async function invokeCommand<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  const core = await loadCore();
  return core.invoke<T>(command, args);
}

/** Leaves out the arguments the caller did not set. */
function definedArgs(args: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(args).filter(([, value]) => value !== undefined));
}

/** `keptDir`: the destination the page keeps, where an earlier run may have left temporaries. */
export async function getDefaultOutputDir(keptDir?: string): Promise<string> {
  if (!isDesktopShell) return guessDefaultOutputDir();
  return invokeCommand<string>('get_default_output_dir', definedArgs({ keptDir }));
}

export async function checkEncoderAvailability(): Promise<EncoderCapabilities> {
  if (!isDesktopShell) return simulation.simulatedEncoderCapabilities();
  return invokeCommand<EncoderCapabilities>('check_encoder_availability');
}

export async function probeFile(path: string): Promise<SourceFile> {
  if (!isDesktopShell) return simulation.simulatedProbe(path);
  return invokeCommand<SourceFile>('probe_file', { path });
}

export async function analyzeTrack(path: string): Promise<AnalysisResult> {
  if (!isDesktopShell) {
    await simulation.delay(400);
    return simulation.simulatedAnalysis();
  }
  return invokeCommand<AnalysisResult>('analyze_track', { path });
}

export async function generateProcessingPlan(
  sourceFile: SourceFile,
  analysis: AnalysisResult,
  targetLufs: number,
  ceilingDbtp: number,
  mode: ProcessingMode,
  destinationDir: string,
  allowFrameGain = true,
  neutralizeReplayGain = true,
): Promise<ProcessingPlan> {
  const request = {
    sourceFile,
    analysis,
    targetLufs,
    ceilingDbtp,
    mode,
    destinationDir,
    allowFrameGain,
    neutralizeReplayGain,
  };
  if (!isDesktopShell) return simulation.localPlan(request);
  return invokeCommand<ProcessingPlan>('generate_processing_plan', request);
}

/**
 * Looks at many paths in one request; `pathsJson` is the list's JSON text (written a slice at a
 * time). Answers each path, in order, with what is there. The browser has no disk to look at:
 * every path answers as a file that is there, and an output the simulation wrote as one too.
 */
export async function lookAtPaths(pathsJson: string): Promise<PathLook[]> {
  if (!isDesktopShell) return simulation.simulatedLooks(JSON.parse(pathsJson) as string[]);
  const core = await loadCore();
  return core.invokeLarge<PathLook[]>('look_at_paths', `{"paths":${pathsJson}}`);
}

/**
 * Plans many tracks in one request: `tracksJson` is the JSON text of the list of
 * {sourceFile, analysis} (written a slice at a time); the answers come in pieces, in the
 * tracks' order, to `onPiece` before the call resolves.
 */
export async function generateProcessingPlans(
  tracksJson: string,
  settings: PlanSettingsValues,
  onPiece: (piece: PlanAnswersPiece) => void,
): Promise<void> {
  if (!isDesktopShell) {
    onPiece(simulation.localPlans(JSON.parse(tracksJson) as simulation.LocalPlanRequest[], settings));
    return;
  }
  const core = await loadCore();
  const channel = core.createChannel<PlanAnswersPiece>(onPiece);
  const rest = JSON.stringify({ ...settings, onPlans: channel });
  await core.invokeLarge<number>('generate_processing_plans', `{"tracks":${tracksJson},${rest.slice(1)}`);
}

export async function discoverFiles(
  paths: string[],
  recursive = true,
  requestId?: string,
  onProgress?: (progress: ImportProgress) => void,
  signal?: AbortSignal,
): Promise<DiscoveryResult> {
  if (!isDesktopShell) return simulation.simulatedDiscovery(paths, requestId, onProgress);
  if (requestId === undefined || onProgress === undefined) {
    return invokeCommand<DiscoveryResult>('discover_files', definedArgs({ paths, recursive, requestId }));
  }
  const core = await loadCore();
  const channel = core.createChannel<ImportProgress>((message) => {
    if (signal?.aborted) return;
    if (message?.requestId !== requestId) return;
    onProgress(message);
  });
  return core.invokeLarge<DiscoveryResult>('discover_files_stream', {
    paths,
    recursive,
    requestId,
    onProgress: channel,
  });
}

export async function pickFilesDialog(): Promise<string[]> {
  if (!isDesktopShell) return [];
  return invokeCommand<string[]>('pick_files_dialog');
}

export async function pickFolderDialog(initialDir?: string | null): Promise<string | null> {
  if (!isDesktopShell) return null;
  return invokeCommand<string | null>('pick_folder_dialog', { initialDir: initialDir ? initialDir : null });
}

/**
 * In a browser the folder text is opened in a new window. The text can come from outside
 * (a dropped file's name becomes a music root), so a text the browser would read as a URL
 * of another scheme than the page's (javascript:, data:, ...) is refused; a one-letter
 * scheme is a drive letter and passes.
 */
function isOpenableInBrowser(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text, window.location.href);
  } catch {
    return false;
  }
  return url.protocol === window.location.protocol || /^[a-z]:$/i.test(url.protocol);
}

export async function openFolderInExplorer(folderPath: string, createIfMissing = false): Promise<void> {
  if (!isDesktopShell) {
    if (!isOpenableInBrowser(folderPath)) throw new Error(`Not a folder path: ${folderPath}`);
    window.open(folderPath, '_blank', 'noopener,noreferrer');
    return;
  }
  await invokeCommand<null>('open_folder_in_explorer', { folderPath, createIfMissing });
}

export async function resolveDemoFixtures(): Promise<string[]> {
  if (!isDesktopShell) return [...simulation.DEMO_FIXTURE_PATHS];
  return invokeCommand<string[]>('resolve_demo_fixtures');
}

export async function startProcessingTrack(
  plan: ProcessingPlan,
  sourcePath: string,
  jobId: string,
): Promise<OutputVerification> {
  if (!isDesktopShell) {
    await simulation.delay(600);
    return simulation.simulatedVerification(plan);
  }
  return invokeCommand<OutputVerification>('start_processing_track', { plan, sourcePath, jobId });
}

export async function startJobSession(jobId: string): Promise<void> {
  if (!isDesktopShell) return;
  await invokeCommand<null>('start_job_session', { jobId });
}

async function callWithoutArgs(command: string): Promise<void> {
  if (!isDesktopShell) return;
  await invokeCommand<null>(command);
}

export const endJobSession = () => callWithoutArgs('end_job_session');
export const cancelProcessing = () => callWithoutArgs('cancel_processing');
export const resetCancelFlag = () => callWithoutArgs('reset_cancel_flag');
export const cancelAnalysis = () => callWithoutArgs('cancel_analysis');
export const resetCancelAnalysisFlag = () => callWithoutArgs('reset_cancel_analysis_flag');

let earlySavedSession: Promise<TrackItemDto[]> | null = null;

/**
 * Asks for the saved session before the interface has rendered (the back end's work then
 * overlaps the page's start); the next `getSavedLibrarySession` call takes the answer.
 */
export function requestSavedLibrarySessionEarly(): void {
  if (!isDesktopShell || earlySavedSession) return;
  earlySavedSession = askSavedLibrarySession();
  earlySavedSession.catch(() => undefined); // reported to the caller that takes it
}

export async function getSavedLibrarySession(): Promise<TrackItemDto[]> {
  if (!isDesktopShell) return simulation.loadSimulatedSession();
  const early = earlySavedSession;
  earlySavedSession = null;
  return early ?? askSavedLibrarySession();
}

async function askSavedLibrarySession(): Promise<TrackItemDto[]> {
  const core = await loadCore();
  return core.invokeLarge<TrackItemDto[]>('get_saved_library_session', {});
}

/** Saves the list in one step (the page's last save before it unloads). */
export async function saveLibrarySession(tracks: TrackItemDto[]): Promise<void> {
  if (!isDesktopShell) return simulation.saveSimulatedSession(tracks);
  await invokeCommand<null>('save_library_session', { tracks });
}

/** Saves a list already written as JSON text (`stringifyListInSlices`). */
export async function saveLibrarySessionText(tracksJson: string): Promise<void> {
  if (!isDesktopShell) return simulation.saveSimulatedSessionText(tracksJson);
  const core = await loadCore();
  await core.invokeLarge<null>('save_library_session', `{"tracks":${tracksJson}}`);
}

/**
 * The save the shell waits for before the page unloads (the window closes, the page reloads):
 * it resolves once the newest list is stored. Null removes it.
 */
export function setClosingSave(save: (() => Promise<void>) | null): void {
  if (isDesktopShell) window.__CORVANTIS__?.setClosingTask?.(save);
}

export async function clearLibrarySession(): Promise<void> {
  if (!isDesktopShell) return simulation.clearSimulatedSession();
  await invokeCommand<null>('clear_library_session');
}

/**
 * Keeps a copy of the stored session's rows beside it, before a new library replaces a
 * session that could not be restored. (The browser's stored session always loads.)
 */
export async function keepLibrarySessionCopy(): Promise<void> {
  if (!isDesktopShell) return;
  await invokeCommand<null>('keep_library_session_copy');
}

export async function removeLibraryTrack(trackId: string): Promise<void> {
  if (!isDesktopShell) return simulation.removeSimulatedTrack(trackId);
  await invokeCommand<null>('remove_library_track', { trackId });
}
