// What the library session's tests need of a back end, whichever it is: the stand-in (a model
// of the real back end in the test's memory, on the test's clock) or the headless host (the
// real back end in a process of its own, on real files and real time). The tests are written
// once against this and run on both.
import type { LibrarySessionServices } from '../model/session/services';
import type { TrackItem } from '../model/trackItem';

/** The test's time: the stand-in's is a fake clock the test moves, the host's is real. */
export interface TestClock {
  /** Lets this much time pass. */
  pass(ms: number): Promise<void>;
  /**
   * Lets time pass until `done` holds; fails naming `what` when it has not within `boundMs`,
   * with what `stuck` says of the state it is stuck in.
   */
  until(done: () => boolean, what: string, boundMs?: number, stuck?: () => string): Promise<void>;
}

/** The back end's own test hooks: each holds for every later call until changed (0 ends it). */
export interface SlowHooks {
  /** A restore's reply is held this long after it read the stored rows. */
  restoreMs?: number;
  /** Each analysis takes at least this long (a cancel still stops it). */
  analysisMs?: number;
  /** Each processing job takes at least this long before its output is committed. */
  processingMs?: number;
}

/** One analysis the page asked for: null until answered, then "ok" or the failure's text. */
export interface AnalysisOutcome {
  path: string;
  outcome: string | null;
}

/** Notes an analysis in `log`, and its outcome once `answer` settles; answers what it answers. */
export function noteAnalysis<T>(log: AnalysisOutcome[], path: string, answer: Promise<T>): Promise<T> {
  const entry: AnalysisOutcome = { path, outcome: null };
  log.push(entry);
  return answer.then(
    (result) => {
      entry.outcome = 'ok';
      return result;
    },
    (error: unknown) => {
      entry.outcome = String(error);
      throw error;
    },
  );
}

/** A stored row of the saved library, as the back end keeps it. */
export interface StoredRow {
  id: string;
  sourcePath: string;
  stage: string;
  selected: boolean;
  error: string | null;
  errorKind: string | null;
  completedOutputPath: string | null;
}

/** What a source's path holds: a readable file, nothing, or something that cannot be read. */
export type SourceState = 'present' | 'missing' | 'unreadable';

export interface SessionBackend {
  readonly name: string;
  readonly clock: TestClock;
  /** How long a save may take to be stored here, beyond the page's own 2 s (a kill may lose that too). */
  readonly saveSlackMs: number;
  /** The folder the crate's files are written in, and the first destination. */
  readonly crateDir: string;
  readonly outDir: string;
  /** The page's services for the back end's current life (the page's storage outlives it). */
  services(): LibrarySessionServices;

  /** No command the page sent is awaiting its answer. */
  idle(): boolean;
  /** Discoveries and analyses the page started while it had raised the analysis flag. */
  startedUnderRaisedFlag(): string[];
  /** Each analysis the page asked for, in the order asked: "ok" or its failure's text once answered. */
  analysisOutcomes(): AnalysisOutcome[];
  /** The crate's source files on disk now, in path order. */
  listSources(): Promise<string[]>;
  /** Writes small audio files at these paths (folders made as needed), each of content of its own. */
  writeSources(paths: readonly string[]): Promise<void>;
  /** Removes what stands at the path: the file, or a folder in its place (nothing under a plain file). */
  deleteSource(path: string): Promise<void>;
  /** Gives the file a new modification time; its content stays. */
  touchSource(path: string): Promise<void>;
  /** Puts the file back where it was, as it was (a new time), in place of whatever stands there. */
  bringBackSource(path: string): Promise<void>;
  /** Puts a file of other content in the file's place (a new time, another fingerprint). */
  replaceSource(path: string): Promise<void>;
  /** Puts a folder in the file's place: something is there that cannot be read as a file. */
  makeSourceUnreadable(path: string): Promise<void>;
  /** Moves the folder away (its files with it) and puts a plain file of its name in its place. */
  replaceFolderByFile(folder: string): Promise<void>;
  /** Undoes `replaceFolderByFile`: the folder comes back with its files as they were. */
  bringBackFolder(folder: string): Promise<void>;
  sourceState(path: string): SourceState;
  sourceExists(path: string): boolean;
  outputExists(path: string): boolean;
  /** Deletes every output written so far. */
  deleteOutputs(): Promise<void>;
  deleteOutput(path: string): Promise<void>;
  /** Writes a file the program did not make at this path (an output's path, say). */
  writeForeignFile(path: string): Promise<void>;
  /** Puts a plain file where this folder would be: nothing can be written into it. */
  blockFolder(folder: string): Promise<void>;
  /** The back end's work in flight, in words (for a sequence that does not settle). */
  describeWork(): string;
  /** Sets the hooks given; those not given stay as they are. */
  slow(hooks: SlowHooks): Promise<void>;
  /** Hooks that hold from the back end's next start on (before its early restore begins). */
  slowAtNextStart(hooks: SlowHooks): void;

  /**
   * The back end crashes (and the page with it), then starts again on the same data; `meanwhile`
   * runs while it is down.
   */
  kill(meanwhile?: () => Promise<void>): Promise<void>;
  /**
   * The window closes: `closingSave` is the page's last save, run once the back end lets the
   * window go; then the back end ends, `meanwhile` runs, and it starts again on the same data.
   */
  close(closingSave: () => Promise<void>, meanwhile?: () => Promise<void>): Promise<void>;
  /** A logout's termination signal: the close of a running program, cut work drained first. */
  terminate(closingSave: () => Promise<void>, meanwhile?: () => Promise<void>): Promise<void>;
  /** The stored rows as the back end keeps them now, in their order. */
  storedRows(): Promise<StoredRow[]>;
  dispose(): Promise<void>;
}

/** The stored row a track of the page's list becomes. */
export function rowOf(track: TrackItem): StoredRow {
  return {
    id: track.id,
    sourcePath: track.source.path,
    stage: track.stage,
    selected: track.selected,
    error: track.error ?? null,
    errorKind: track.error ? (track.errorKind ?? null) : null,
    completedOutputPath: track.completedOutput?.path ?? null,
  };
}
