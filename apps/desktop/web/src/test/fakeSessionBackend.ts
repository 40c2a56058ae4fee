// A stand-in back end for the library session's tests, a model of the real one (the headless
// host runs the same tests on the real one; where the two differ, the real one is right). It
// keeps what the real one keeps: the stored rows (thin: the track's id, source path, stage,
// selection, plan, error with its kind and output path; a save replaces them, in order with the
// removals and clears), the analyses cached per file (by path, modification time and size, and
// found again by the file's fingerprint after a touch), the outputs written with their settings,
// the files on disk (each with its content and time; a folder standing where a file was, a
// plain file where a folder was) and the two cancel flags.
//
// Its timing follows the real one's: a restore reads the stored rows when it starts and replies
// later (the first restore of a life was read when the back end started, as the real one's
// early restore is), a long command answers after a delay of the run's random source, each
// taking the cancel flag in force when it arrives, and a cached analysis answers at once. Its
// answers follow the real one's: a dropped path that does not exist gives no record, an import
// reports its progress as the real one does, a restore brings back the newest output of the
// source's content whose file is there, completed whatever stage the row was saved in but for a
// track its batch was rendering beside an older output (of a source it cannot read, only while
// the row's own output file is there), finds the analysis in the
// cache, and says what the disk holds now of each source (gone, unreadable, or there: a stored
// reason about it goes), an output measures the file's loudness with the plan's gain (a plan
// made from an analysis of other content misses the target); every failure carries the real
// text and its kind, a cancel's kind telling the page's own cancel from the close's. A kill ends the back end's work in flight:
// nothing of it is stored, and the killed page's calls go nowhere.
import { vi } from 'vitest';
import { CommandFailure } from '../bridge/errors';
import type { AnalysisResult, ErrorKind, ImportProgress, OutputVerification, PathLook, ProcessingPlan, SourceFile, TrackItemDto } from '../bridge/types';
import { isPathInRoot } from '../model/roots';
import type { LibrarySessionServices } from '../model/session/services';
import type { TrackItem } from '../model/trackItem';
import { plan as recordedPlan } from './libraryRecords';
import { analysis, sourceFile } from './records';
import {
  noteAnalysis,
  rowOf,
  type AnalysisOutcome,
  type SessionBackend,
  type SlowHooks,
  type SourceState,
  type StoredRow,
  type TestClock,
} from './sessionBackend';

/** The real back end's texts the stand-in answers with. */
export const BACKEND_TEXTS = {
  probeGone: 'I/O error: No such file or directory (os error 2)',
  probeUnreadable: (path: string) => `I/O error: Is a folder, not a file: ${path}`,
  analysisGone: 'Media I/O error: I/O error: No such file or directory (os error 2)',
  analysisUnreadable: (path: string) => `I/O error: Is a folder, not a file: ${path}`,
  processingGone: (path: string) => `I/O error: Source file does not exist: ${path}`,
  processingUnreadable: (path: string) => `I/O error: Is a folder, not a file: ${path}`,
  restoreUnreadable: (path: string) => `I/O error: Is a folder, not a file: ${path}`,
  restoreGone: 'File not found on disk',
  analysisRefused: 'Analysis cancelled',
  analysisCancelled: 'Analysis cancelled',
  processingRefused: 'Cancelled',
  processingCancelled: 'Processing cancelled by user',
  jobActive: 'A processing job is already active in the backend',
  folderBlocked: 'Media I/O error: I/O error: Not a directory (os error 20)',
  destinationExists: (path: string) => `Destination file already exists: ${path}`,
};

const CRATE = '/crate';
/** How many plans the real one sends in one piece. */
const PLAN_PIECE = 200;
const OUT = '/out';

const fail = (text: string, kind: ErrorKind) => new CommandFailure(text, kind);

interface Flag {
  raised: boolean;
  /** Raised by the page's own cancel at some point (a close raises it too, which is no fault of the page's). */
  byPage?: boolean;
  /** Who raised it first: what a job it stops says. */
  kind?: 'CancelledByUser' | 'CancelledByClose';
  /** The jobs under this flag, woken when it is raised: a cancel stops them at once. */
  jobs: Set<() => void>;
}

const freshFlag = (): Flag => ({ raised: false, jobs: new Set() });

function raise(flag: Flag, byPage: boolean): void {
  flag.raised = true;
  if (byPage) flag.byPage = true;
  flag.kind ??= byPage ? 'CancelledByUser' : 'CancelledByClose';
  flag.jobs.forEach((wake) => wake());
  flag.jobs.clear();
}

const cancelKind = (flag: Flag) => flag.kind ?? 'CancelledByUser';

/** The stored row with the plan it keeps. */
interface Row extends StoredRow {
  plan: ProcessingPlan | null;
  planRevision: number | null;
}

interface ConvertedOutput {
  outputPath: string;
  sourcePath: string;
  sourceFingerprint: string;
  targetLufs: number;
  ceilingDbtp: number;
  mode: ProcessingPlan['mode'];
}

/** A file on disk: its content (a number per version) and its modification time. */
interface FileOnDisk {
  content: number;
  mtime: number;
}

/** An analysis cached under its file's path, time and content. */
interface CachedAnalysis {
  path: string;
  mtime: number;
  fingerprint: string;
  result: AnalysisResult;
}

/** The SHA-256 text a file of this content has (made up: 64 hex digits per path and content). */
function fingerprintOf(path: string, content: number): string {
  let hash = 2166136261;
  for (const c of `${path}#${content}`) hash = Math.imul(hash ^ c.charCodeAt(0), 16777619) >>> 0;
  return hash.toString(16).padStart(8, '0').repeat(8);
}

/** The loudness a file of this fingerprint measures (made up: -20 to -12.1 LUFS). */
function loudnessOf(fingerprint: string): number {
  return -20 + (parseInt(fingerprint.slice(0, 4), 16) % 80) / 10;
}

/** A small seeded source of delays (mulberry32). */
function randomSource(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The test's fake clock (Vitest's fake timers). */
export const fakeClock: TestClock = {
  pass: async (ms) => {
    await vi.advanceTimersByTimeAsync(ms);
  },
  async until(done, what, boundMs = 20_000, stuck) {
    for (let spent = 0; !done(); spent += 20) {
      if (spent >= boundMs) throw new Error(`Not within ${boundMs} ms: ${what}${stuck ? `\n${stuck()}` : ''}`);
      await vi.advanceTimersByTimeAsync(20);
    }
  },
};

/** The page's storage, in memory: it outlives the back end's lives, as local storage does. */
function pageStorage(outDir: string): LibrarySessionServices['storage'] {
  let roots: string[] = [];
  let destination = outDir;
  return {
    initialSettings: () => ({
      targetLufs: -12,
      ceilingDbtp: -1,
      mode: 'PreserveDynamics',
      destinationDir: destination,
      allowFrameGain: true,
      neutralizeReplayGain: true,
    }),
    hasStoredDestination: () => true,
    writeDestinationDir: (folder) => void (destination = folder),
    readRootMusicFolders: () => [...roots],
    writeRootMusicFolders: (next) => void (roots = [...next]),
    workerCount: () => 3,
    notificationsEnabled: () => false,
  };
}

export { pageStorage };

export class FakeSessionBackend implements SessionBackend {
  readonly name = 'stand-in';
  readonly saveSlackMs = 150;
  readonly crateDir = CRATE;
  readonly outDir = OUT;
  rows: Row[] = [];
  /** The readable files on disk, by path. */
  readonly files = new Map<string, FileOnDisk>();
  /** Paths where a folder stands in place of a file. */
  private readonly folders = new Set<string>();
  /** Folders a plain file took the place of, with the files they held and the folders standing in files' places. */
  private readonly aside = new Map<string, { files: Map<string, FileOnDisk>; folders: string[] }>();
  /** The content each path last had (a file put back has it again). */
  private readonly contents = new Map<string, number>();
  private contentCount = 0;
  private lastMtime = 0;
  /** Files at output paths: the outputs written, and files others put there. */
  readonly outputs = new Set<string>();
  /** Destination folders a plain file stands in place of. */
  private readonly blockedFolders = new Set<string>();
  /** The analyses cached, oldest first. */
  private readonly analyses: CachedAnalysis[] = [];
  /** The outputs recorded, oldest first. */
  readonly converted: ConvertedOutput[] = [];
  /** Work that started while the analysis flag was raised. */
  private readonly underRaisedFlag: string[] = [];
  // Long commands awaiting their answer.
  private pending = 0;
  private readonly analysisLog: AnalysisOutcome[] = [];
  private analysisFlag: Flag = freshFlag();
  private processingFlag: Flag = freshFlag();
  private jobActive = false;
  private life = 0;
  private readonly random: () => number;
  private uuids = 0;
  private readonly storage = pageStorage(OUT);
  private hooks: SlowHooks = {};
  private nextStartHooks: SlowHooks = {};
  // The restore begun at the back end's start (the stored rows read and the files looked at
  // then), for the first restore of a life while the stored rows stay as they were.
  private earlyAnswer: TrackItemDto[] | null;
  private startedAt = Date.now();
  // The saves, removals and clears, one at a time in the order they came.
  private lane: Promise<void> = Promise.resolve();
  private laneDepth = 0;
  // Processing jobs in flight, for a close to drain.
  private processing = new Set<Promise<unknown>>();

  /** `clock` is the test's fake one, or the real one when the stand-in runs beside the host. */
  constructor(
    seed: number,
    files: string[] = [],
    readonly clock: TestClock = fakeClock,
  ) {
    this.random = randomSource(seed);
    files.forEach((file) => this.write(file, this.newContent()));
    this.earlyAnswer = null;
  }

  // ---- the test's side ----------------------------------------------------------------------

  async writeSources(paths: readonly string[]): Promise<void> {
    for (const path of paths) this.write(path, this.newContent());
  }

  async deleteSource(path: string): Promise<void> {
    // Whatever stands there goes: the file, or a folder in its place.
    this.files.delete(path);
    this.folders.delete(path);
  }

  async touchSource(path: string): Promise<void> {
    const file = this.files.get(path);
    if (file) file.mtime = this.nextMtime();
  }

  async bringBackSource(path: string): Promise<void> {
    this.folders.delete(path);
    this.write(path, this.contents.get(path) ?? this.newContent());
  }

  async replaceSource(path: string): Promise<void> {
    this.folders.delete(path);
    this.write(path, this.newContent());
  }

  async makeSourceUnreadable(path: string): Promise<void> {
    this.files.delete(path);
    this.folders.add(path);
  }

  async replaceFolderByFile(folder: string): Promise<void> {
    if (this.aside.has(folder)) return;
    const files = new Map([...this.files].filter(([path]) => isPathInRoot(path, folder)));
    const folders = [...this.folders].filter((path) => isPathInRoot(path, folder));
    files.forEach((_, path) => this.files.delete(path));
    folders.forEach((path) => this.folders.delete(path));
    this.aside.set(folder, { files, folders });
  }

  async bringBackFolder(folder: string): Promise<void> {
    const held = this.aside.get(folder);
    this.aside.delete(folder);
    // Moved back as they were: content and times kept.
    held?.files.forEach((file, path) => this.files.set(path, file));
    held?.folders.forEach((path) => this.folders.add(path));
  }

  sourceState(path: string): SourceState {
    if (this.files.has(path)) return 'present';
    return this.folders.has(path) ? 'unreadable' : 'missing';
  }

  idle(): boolean {
    return this.pending === 0;
  }

  analysisOutcomes(): AnalysisOutcome[] {
    return this.analysisLog.map((entry) => ({ ...entry }));
  }

  startedUnderRaisedFlag(): string[] {
    return [...this.underRaisedFlag];
  }

  async listSources(): Promise<string[]> {
    return [...this.files.keys()].sort();
  }

  sourceExists(path: string): boolean {
    return this.files.has(path);
  }

  outputExists(path: string): boolean {
    return this.outputs.has(path);
  }

  async deleteOutputs(): Promise<void> {
    this.outputs.clear();
  }

  async deleteOutput(path: string): Promise<void> {
    this.outputs.delete(path);
  }

  async writeForeignFile(path: string): Promise<void> {
    this.outputs.add(path);
  }

  async blockFolder(folder: string): Promise<void> {
    this.blockedFolders.add(folder.replace(/\/+$/, ''));
  }

  async slow(hooks: SlowHooks): Promise<void> {
    this.hooks = { ...this.hooks, ...hooks };
  }

  slowAtNextStart(hooks: SlowHooks): void {
    this.nextStartHooks = { ...this.nextStartHooks, ...hooks };
  }

  async kill(meanwhile: () => Promise<void> = async () => undefined): Promise<void> {
    this.life += 1;
    await meanwhile();
    this.restart();
  }

  async close(closingSave: () => Promise<void>, meanwhile?: () => Promise<void>): Promise<void> {
    await this.closeWindow(closingSave, meanwhile);
  }

  async terminate(closingSave: () => Promise<void>, meanwhile?: () => Promise<void>): Promise<void> {
    await this.closeWindow(closingSave, meanwhile);
  }

  async storedRows(): Promise<StoredRow[]> {
    return this.rows.map(({ plan: _plan, planRevision: _revision, ...row }) => ({ ...row }));
  }

  describeWork(): string {
    return `stand-in: ${this.pending} long commands awaiting their answer, ${this.laneDepth} saved-library writes in line, ${this.processing.size} processing jobs`;
  }

  async dispose(): Promise<void> {
    this.life += 1;
  }

  /** The services of one page's life; its calls after a kill reach nothing. */
  services(): LibrarySessionServices {
    const life = this.life;
    const alive = () => life === this.life;
    const now = <T>(work: () => T): Promise<T> => (alive() ? Promise.resolve().then(work) : new Promise<T>(() => undefined));
    // A quick command takes effect as it arrives, before any command sent after it.
    const atOnce = <T>(work: () => T): Promise<T> => {
      if (!alive()) return new Promise<T>(() => undefined);
      try {
        return Promise.resolve(work());
      } catch (error) {
        return Promise.reject(error);
      }
    };
    const later = <T>(work: () => T, spreadMs?: number, atLeastMs = 0, flag?: Flag): Promise<T> =>
      alive() ? this.later(work, spreadMs, atLeastMs, flag) : new Promise<T>(() => undefined);
    const inLane = <T>(work: () => T): Promise<T> => {
      if (!alive()) return new Promise<T>(() => undefined);
      this.laneDepth += 1;
      const done = this.lane.then(() => this.later(work, 20));
      const settled = () => {
        if (alive()) this.laneDepth -= 1;
      };
      this.lane = done.then(settled, settled);
      return done;
    };
    const frame = (job: () => void) => void setTimeout(job, 16);
    return {
      getSavedLibrarySession: () => {
        // The first ask of a life takes the restore begun when the back end started; a slow
        // restore's reply is held from its read.
        const early = this.earlyAnswer;
        this.earlyAnswer = null;
        const answer = early ?? this.rows.map((row) => this.restoreRow(row));
        const readAt = early ? this.startedAt : Date.now();
        return later(() => structuredClone(answer), 60, readAt + (this.hooks.restoreMs ?? 0) - Date.now());
      },
      writeList: async (list) => JSON.stringify(list),
      saveLibrarySessionText: (text) => this.store(() => inLane(() => this.storeList(JSON.parse(text) as TrackItem[]))),
      saveLibrarySession: (tracks) => this.store(() => inLane(() => this.storeList(tracks))),
      removeLibraryTrack: (id) => this.store(() => inLane(() => void (this.rows = this.rows.filter((row) => row.id !== id)))),
      clearLibrarySession: () => this.store(() => inLane(() => void (this.rows = []))),
      keepLibrarySessionCopy: () => now(() => undefined),
      cancelAnalysis: () => atOnce(() => raise(this.analysisFlag, true)),
      resetCancelAnalysisFlag: () => atOnce(() => void (this.analysisFlag = freshFlag())),
      discover: (paths, requestId, onProgress) => {
        const taken = this.analysisFlag;
        if (alive() && taken.byPage) this.underRaisedFlag.push(`discover ${paths.join(' ')}`);
        return later(() => this.discover(paths, taken, (message) => onProgress({ ...message, requestId })), 60, 0, taken);
      },
      analyzeTrack: (path) => {
        if (!alive()) return new Promise<AnalysisResult>(() => undefined);
        return noteAnalysis(this.analysisLog, path, this.analyze(path));
      },
      probeFile: (path) =>
        later(() => {
          const state = this.sourceState(path);
          if (state === 'missing') throw fail(BACKEND_TEXTS.probeGone, 'SourceMissing');
          if (state === 'unreadable') throw fail(BACKEND_TEXTS.probeUnreadable(path), 'SourceUnreadable');
          return this.probe(path, false);
        }),
      resolveDemoFixtures: () => now(() => []),
      generateProcessingPlan: (source, measured, targetLufs, ceilingDbtp, mode, destinationDir) =>
        now(() => this.plan(source, measured, targetLufs, ceilingDbtp, mode, destinationDir)),
      generateProcessingPlans: (tracks, settings, onPiece) =>
        later(() => {
          const answers = tracks.map(({ sourceFile: source, analysis: measured }) => ({
            plan: this.plan(source, measured, settings.targetLufs, settings.ceilingDbtp, settings.mode, settings.destinationDir),
            error: null,
          }));
          // In pieces, before the reply, as the real one sends them.
          for (let offset = 0; offset < answers.length; offset += PLAN_PIECE) {
            onPiece({ offset, answers: answers.slice(offset, offset + PLAN_PIECE) });
          }
        }),
      lookAtPaths: (paths) => later(() => paths.map((path) => this.look(path))),
      getDefaultOutputDir: () => now(() => OUT),
      startJobSession: () =>
        atOnce(() => {
          if (this.jobActive) throw fail(BACKEND_TEXTS.jobActive, 'Other');
          this.jobActive = true;
          this.processingFlag = freshFlag();
        }),
      endJobSession: () => atOnce(() => void (this.jobActive = false)),
      resetCancelFlag: () => atOnce(() => void (this.processingFlag = freshFlag())),
      cancelProcessing: () => atOnce(() => raise(this.processingFlag, true)),
      startProcessingTrack: (plan, sourcePath) => {
        const taken = this.processingFlag;
        if (!alive()) return new Promise<OutputVerification>(() => undefined);
        if (taken.raised) return Promise.reject(fail(BACKEND_TEXTS.processingRefused, cancelKind(taken)));
        const job = later(() => this.process(plan, sourcePath, taken), 120, this.hooks.processingMs ?? 0, taken);
        this.processing.add(job);
        const forget = () => void this.processing.delete(job);
        job.then(forget, forget);
        return job;
      },
      setTaskbarProgress: () => undefined,
      sendNotification: () => undefined,
      uuid: () => `u${++this.uuids}`,
      schedule: frame,
      importSchedule: frame,
      storage: this.storage,
    };
  }

  // ---- the disk ------------------------------------------------------------------------------

  /** What a look at the path finds, as the real one answers it. */
  private look(path: string): PathLook {
    const none = { path, sizeBytes: null, modifiedTimestampUtc: null, error: null, errorKind: null };
    const file = this.files.get(path);
    if (file) return { ...none, kind: 'file', sizeBytes: sourceFile(path).fileSizeBytes, modifiedTimestampUtc: file.mtime };
    if (this.folders.has(path)) return { ...none, kind: 'folder', sizeBytes: 4096, modifiedTimestampUtc: this.lastMtime };
    if (this.outputs.has(path)) return { ...none, kind: 'file', sizeBytes: 1000, modifiedTimestampUtc: this.lastMtime };
    return { ...none, kind: 'missing', error: BACKEND_TEXTS.restoreGone, errorKind: 'SourceMissing' };
  }

  private newContent(): number {
    this.contentCount += 1;
    return this.contentCount;
  }

  /** A modification time later than every one given before (whole seconds, as the real one keeps them). */
  private nextMtime(): number {
    this.lastMtime = Math.max(this.lastMtime + 1, Math.floor(Date.now() / 1000));
    return this.lastMtime;
  }

  private write(path: string, content: number): void {
    this.folders.delete(path);
    this.contents.set(path, content);
    this.files.set(path, { content, mtime: this.nextMtime() });
  }

  private fingerprint(path: string): string {
    const file = this.files.get(path);
    return file ? fingerprintOf(path, file.content) : (this.newestAnalysis(path)?.fingerprint ?? '');
  }

  // ---- the back end's side ------------------------------------------------------------------

  /** The analysis cached for the file as it is now (its path and time). */
  private cachedAnalysis(path: string): AnalysisResult | undefined {
    const file = this.files.get(path);
    if (!file) return undefined;
    return this.analyses.filter((entry) => entry.path === path && entry.mtime === file.mtime).at(-1)?.result;
  }

  private newestAnalysis(path: string): CachedAnalysis | undefined {
    return this.analyses.filter((entry) => entry.path === path).at(-1);
  }

  /**
   * The restore's analysis of a file that is there: the one cached for its time, else the
   * newest of its path when the content is the same (a touched file), kept under the new time.
   */
  private analysisKept(path: string): AnalysisResult | undefined {
    const cached = this.cachedAnalysis(path);
    if (cached) return cached;
    const file = this.files.get(path)!;
    const newest = this.newestAnalysis(path);
    if (!newest || newest.fingerprint !== fingerprintOf(path, file.content)) return undefined;
    this.analyses.push({ ...newest, mtime: file.mtime });
    return newest.result;
  }

  /** One analysis, taking the flag in force when it arrives; a cached one answers at once. */
  private analyze(path: string): Promise<AnalysisResult> {
    const taken = this.analysisFlag;
    if (taken.raised) {
      if (taken.byPage) this.underRaisedFlag.push(`analyze ${path}`);
      return Promise.reject(fail(BACKEND_TEXTS.analysisRefused, cancelKind(taken)));
    }
    const cached = this.cachedAnalysis(path);
    if (cached) return this.later(() => cached, 5);
    return this.later(
      (): AnalysisResult => {
        if (taken.raised) throw fail(BACKEND_TEXTS.analysisCancelled, cancelKind(taken));
        const state = this.sourceState(path);
        if (state === 'missing') throw fail(BACKEND_TEXTS.analysisGone, 'SourceMissing');
        if (state === 'unreadable') throw fail(BACKEND_TEXTS.analysisUnreadable(path), 'SourceUnreadable');
        const file = this.files.get(path)!;
        const fingerprint = fingerprintOf(path, file.content);
        const result = analysis({ sourceFingerprint: fingerprint, representativeDjLufs: loudnessOf(fingerprint) });
        this.analyses.push({ path, mtime: file.mtime, fingerprint, result });
        return result;
      },
      300,
      this.hooks.analysisMs ?? 0,
      taken,
    );
  }

  /** A walk of the inputs: the files found, read with their cached analyses, and the import's progress. */
  private discover(paths: string[], taken: Flag, progress: (message: Omit<ImportProgress, 'requestId'>) => void) {
    progress({ phase: 'scanning', completed: 0, total: null, currentFile: null });
    if (taken.raised) {
      progress({ phase: 'reading', completed: 0, total: 0, currentFile: null });
      return { succeeded: [], failures: [] };
    }
    // A path that is not there gives no record, as the real walk skips it.
    const found = [...this.files.keys()].filter((file) => paths.some((input) => isPathInRoot(file, input))).sort();
    const total = found.length;
    progress({ phase: 'reading', completed: 0, total, currentFile: null });
    // The files are read at once here: of the messages the real one sends at most every
    // 100 ms, only the last file's goes out.
    if (total > 0) progress({ phase: 'reading', completed: total, total, currentFile: found[total - 1].split('/').pop()! });
    else progress({ phase: 'reading', completed: 0, total: 0, currentFile: null });
    return { succeeded: found.map((path) => this.probe(path)), failures: [] };
  }

  private process(plan: ProcessingPlan, sourcePath: string, taken: Flag): OutputVerification {
    if (taken.raised) throw fail(BACKEND_TEXTS.processingCancelled, cancelKind(taken));
    const state = this.sourceState(sourcePath);
    if (state === 'missing') throw fail(BACKEND_TEXTS.processingGone(sourcePath), 'SourceMissing');
    if (state === 'unreadable') throw fail(BACKEND_TEXTS.processingUnreadable(sourcePath), 'SourceUnreadable');
    if (this.outputs.has(plan.destinationPath)) throw fail(BACKEND_TEXTS.destinationExists(plan.destinationPath), 'DestinationExists');
    if ([...this.blockedFolders].some((folder) => isPathInRoot(plan.destinationPath, folder))) {
      throw fail(BACKEND_TEXTS.folderBlocked, 'ProcessingFailed');
    }
    const sourceFingerprint = this.fingerprint(sourcePath);
    this.outputs.add(plan.destinationPath);
    this.converted.push({
      outputPath: plan.destinationPath,
      sourcePath,
      sourceFingerprint,
      targetLufs: plan.targetLufs,
      ceilingDbtp: plan.truePeakCeilingDbtp,
      mode: plan.mode,
    });
    // The output is the file's loudness with the plan's gain: a plan made from an analysis of
    // other content misses the target, as the real one's measure of the output then finds.
    const deviation = Math.round((loudnessOf(sourceFingerprint) + plan.appliedGainDb - plan.targetLufs) * 100) / 100;
    const status = Math.abs(deviation) <= 0.5 ? 'Passed' : Math.abs(deviation) <= 1 ? 'PassedWithWarnings' : 'Failed';
    return { verificationStatus: status, targetDifferenceDb: deviation, outputFingerprint: 'o', sourceFingerprint } as OutputVerification;
  }

  /**
   * A long command's answer after a delay of up to `spreadMs` (and at least `atLeastMs`), or
   * soon after `flag` is raised (the job then sees it raised); none once the back end died.
   */
  private later<T>(work: () => T, spreadMs = 60, atLeastMs = 0, flag?: Flag): Promise<T> {
    const life = this.life;
    const delay = Math.max(atLeastMs, 5 + Math.floor(this.random() * spreadMs));
    this.pending += 1;
    return new Promise<T>((resolve, reject) => {
      let answered = false;
      const answer = () => {
        if (answered || life !== this.life) return;
        answered = true;
        clearTimeout(timer);
        if (flag) flag.jobs.delete(wake);
        this.pending -= 1;
        try {
          resolve(work());
        } catch (error) {
          reject(error);
        }
      };
      const timer = setTimeout(answer, delay);
      const wake = () => void setTimeout(answer, 5);
      flag?.jobs.add(wake);
    });
  }

  /** A change of the stored rows: the early restore's answer no longer stands. */
  private store<T>(write: () => Promise<T>): Promise<T> {
    this.earlyAnswer = null;
    return write();
  }

  private storeList(tracks: TrackItem[]): void {
    this.rows = tracks.map((track) => ({
      ...rowOf(track),
      plan: track.plan ? stripDestinationExists(track.plan) : null,
      planRevision: track.planRevision ?? null,
    }));
  }

  private probe(path: string, withCache = true): SourceFile {
    const file = this.files.get(path)!;
    const fingerprint = fingerprintOf(path, file.content);
    const source: SourceFile = { ...sourceFile(path), id: `file_${fingerprint.slice(0, 12)}`, fingerprint, modifiedTimestampUtc: file.mtime };
    const cached = withCache ? this.cachedAnalysis(path) : undefined;
    return cached ? { ...source, cachedAnalysis: cached } : source;
  }

  private plan(
    source: SourceFile,
    measured: AnalysisResult,
    targetLufs: number,
    ceilingDbtp: number,
    mode: ProcessingPlan['mode'],
    folder: string,
  ): ProcessingPlan {
    const destinationPath = `${folder.replace(/\/+$/, '')}/${source.fileName}`;
    const gainDb = targetLufs - (measured.representativeDjLufs ?? -70);
    return recordedPlan({
      sourceFileId: source.id,
      requestedGainDb: gainDb,
      gainAchievableWithoutLimitingDb: gainDb,
      appliedGainDb: gainDb,
      targetLufs,
      truePeakCeilingDbtp: ceilingDbtp,
      mode,
      destinationPath,
      destinationExists: this.outputs.has(destinationPath),
    });
  }

  /**
   * One stored row as the restore brings it back: the source as the disk holds it now (a
   * reason about it is the disk's word), its analysis from the cache, its output when there.
   */
  private restoreRow(row: Row): TrackItemDto {
    const path = row.sourcePath;
    const state = this.sourceState(path);
    let source: SourceFile;
    let cached: AnalysisResult | undefined;
    if (state === 'present') {
      cached = this.analysisKept(path);
      source = { ...this.probe(path, false), cachedAnalysis: cached };
    } else {
      const newest = this.newestAnalysis(path);
      cached = newest?.result;
      // Rebuilt from the cache, with the size and time the file had when it was analysed.
      source = {
        ...sourceFile(path),
        id: row.id,
        fingerprint: newest?.fingerprint ?? '',
        modifiedTimestampUtc: newest?.mtime ?? 0,
        cachedAnalysis: cached,
      };
    }
    const output = this.restoredOutput(row, this.fingerprint(path));
    let stage = row.stage as TrackItemDto['stage'];
    // A track its batch was rendering is completed only by the output its plan writes.
    const cut = stage === 'Processing' && row.plan !== null && output != null && !isWrittenBy(output, row.plan);
    if (output && !cut) stage = 'Completed';
    else if (stage === 'Completed') stage = 'Ready';
    const sourceReason = row.errorKind === 'SourceMissing' || row.errorKind === 'SourceUnreadable';
    let error = sourceReason ? null : row.error;
    let errorKind = sourceReason || row.error === null ? null : row.errorKind;
    if (state === 'missing') [error, errorKind] = [BACKEND_TEXTS.restoreGone, 'SourceMissing'];
    if (state === 'unreadable') [error, errorKind] = [BACKEND_TEXTS.restoreUnreadable(path), 'SourceUnreadable'];
    return {
      id: row.id,
      source,
      analysis: cached ?? null,
      plan: row.plan,
      planRevision: row.planRevision,
      verification: null,
      stage,
      error,
      errorKind: errorKind as ErrorKind | null,
      selected: row.selected,
      completedOutput: output,
    };
  }

  /**
   * The newest output recorded of the source's content whose file is there, whatever the row
   * says; of a source that cannot be read now, only while the row's own output file is there.
   */
  private restoredOutput(row: Row, fingerprint: string): TrackItemDto['completedOutput'] {
    const readNow = this.sourceState(row.sourcePath) === 'present';
    if (!readNow && (!row.completedOutputPath || !this.outputs.has(row.completedOutputPath))) return null;
    const newest = this.converted
      .filter((entry) => entry.sourcePath === row.sourcePath && entry.sourceFingerprint === fingerprint && this.outputs.has(entry.outputPath))
      .at(-1);
    if (!newest) return null;
    return {
      passId: `${row.id}-output`,
      path: newest.outputPath,
      fingerprint: 'o',
      sourceFingerprint: newest.sourceFingerprint,
      targetLufs: newest.targetLufs,
      ceilingDbtp: newest.ceilingDbtp,
      mode: newest.mode,
    };
  }

  /** The window closes: running processing is cut and drained, the page saves, the back end starts again. */
  private async closeWindow(closingSave: () => Promise<void>, meanwhile: () => Promise<void> = async () => undefined): Promise<void> {
    raise(this.analysisFlag, false);
    if (this.jobActive || this.processing.size > 0) raise(this.processingFlag, false);
    await this.clock.until(() => this.processing.size === 0, 'the running processing jobs drained');
    this.jobActive = false;
    // The page's closing turn comes before the answers of the work the close stopped, or after
    // them once they reached the page.
    if (this.random() < 0.5) await this.clock.until(() => this.pending === 0, 'the stopped work answered');
    await this.clock.pass(this.random() < 0.5 ? 0 : 40);
    let saved = false;
    void closingSave().finally(() => (saved = true));
    await this.clock.until(() => saved, "the page's closing save");
    await this.clock.until(() => this.laneIdle(), 'the stored rows written');
    this.life += 1;
    await meanwhile();
    this.restart();
  }

  private laneIdle(): boolean {
    return this.laneDepth === 0;
  }

  private restart(): void {
    this.life += 1;
    this.analysisFlag = freshFlag();
    this.processingFlag = freshFlag();
    this.jobActive = false;
    this.processing.clear();
    this.pending = 0;
    this.lane = Promise.resolve();
    this.laneDepth = 0;
    this.hooks = this.nextStartHooks;
    this.nextStartHooks = {};
    this.earlyAnswer = this.rows.map((row) => this.restoreRow(row));
    this.startedAt = Date.now();
  }
}

/** Whether the output is the one the plan writes: at its path, with its settings. */
function isWrittenBy(output: NonNullable<TrackItemDto['completedOutput']>, plan: ProcessingPlan): boolean {
  return (
    output.path === plan.destinationPath &&
    output.targetLufs === plan.targetLufs &&
    output.ceilingDbtp === plan.truePeakCeilingDbtp &&
    output.mode === plan.mode
  );
}

function stripDestinationExists(plan: ProcessingPlan): ProcessingPlan {
  const { destinationExists: _exists, ...rest } = plan;
  return rest;
}
