// What the library session needs from the back end and the page, as functions: the page binds
// them to the bridge's commands and its storage; the tests bind them to a stand-in back end.
import type {
  OutputVerification,
  PathLook,
  ProcessingPlan,
  SourceFile,
  TrackItemDto,
} from '../../bridge/types';
import type { AnalysisFlagCommands } from '../analysisFlag';
import type { ImportJobServices } from '../importJob';
import type { PlanGenerator, PlansGenerator, PlanSettingsValues } from './planManager';
import type { TaskbarState } from '../batchRunner';
import type { Schedule } from '../trackPatcher';
import type { TrackItem } from '../trackItem';

export interface SavedLibraryCommands {
  getSavedLibrarySession(): Promise<TrackItemDto[]>;
  /** The list's JSON text, written a slice at a time; rejects once the signal is aborted. */
  writeList(list: readonly TrackItem[], signal: AbortSignal): Promise<string>;
  saveLibrarySessionText(tracksJson: string): Promise<void>;
  /** The whole list in one step (the page's last save before it unloads). */
  saveLibrarySession(tracks: TrackItem[]): Promise<void>;
  removeLibraryTrack(trackId: string): Promise<void>;
  clearLibrarySession(): Promise<void>;
  keepLibrarySessionCopy(): Promise<void>;
}

export interface ImportCommands extends AnalysisFlagCommands {
  discover: ImportJobServices['discover'];
  analyzeTrack: ImportJobServices['analyzeTrack'];
  probeFile(path: string): Promise<SourceFile>;
  resolveDemoFixtures(): Promise<string[]>;
}

export interface BatchCommands {
  startJobSession(jobId: string): Promise<void>;
  endJobSession(): Promise<void>;
  resetCancelFlag(): Promise<void>;
  startProcessingTrack(plan: ProcessingPlan, sourcePath: string, jobId: string): Promise<OutputVerification>;
  cancelProcessing(): Promise<void>;
  setTaskbarProgress(progress: number | null, status: TaskbarState): Promise<void> | void;
  sendNotification(title: string, body: string): Promise<void> | void;
}

/** The page's stored preferences, destination and roots. */
export interface LibraryStorage {
  initialSettings(): PlanSettingsValues;
  /** Whether a destination the user chose is stored. */
  hasStoredDestination(): boolean;
  writeDestinationDir(folder: string): void;
  readRootMusicFolders(): string[];
  writeRootMusicFolders(roots: string[]): void;
  workerCount(): number;
  notificationsEnabled(): boolean;
}

export interface LibrarySessionServices extends SavedLibraryCommands, ImportCommands, BatchCommands {
  generateProcessingPlan: PlanGenerator;
  /** Plans many tracks in one request (a settings change, a look that found outputs gone). */
  generateProcessingPlans: PlansGenerator;
  /** One look at many paths in one request: each path's answer, in order. */
  lookAtPaths(paths: readonly string[]): Promise<PathLook[]>;
  /**
   * The system's default output folder; empty when it has none. `keptDir`: the destination the
   * page keeps, for the back end to clear of what an earlier run left there.
   */
  getDefaultOutputDir(keptDir?: string): Promise<string>;
  storage: LibraryStorage;
  /** A fresh unique text per import batch. */
  uuid(): string;
  /** When a burst of track changes reaches the list (default: the next frame). */
  schedule?: Schedule;
  /** When an import's stream of answers reaches the list (default: a few times a second). */
  importSchedule?: Schedule;
}
