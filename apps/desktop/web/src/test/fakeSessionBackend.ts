// A stand-in back end for the library session's tests, a model of the real one (the headless
// host runs the same tests on the real one; where the two differ, the real one is right). It
// keeps what the real one keeps: the stored rows (thin: the track's id, source path, stage,
// selection, plan, error and output path; a save replaces them, in order with the removals and
// clears), the analyses cached per file, the outputs written with their settings, the files on
// disk and the two cancel flags.
//
// Its timing follows the real one's: a restore reads the stored rows when it starts and replies
// later (the first restore of a life was read when the back end started, as the real one's
// early restore is), a long command answers after a delay of the run's random source, each
// taking the cancel flag in force when it arrives, and a cached analysis answers at once. Its
// answers follow the real one's: a dropped path that does not exist gives no record, a restore
// brings back the newest output of the source whose file is there (whatever stage the row was
// saved in; of a gone source, only while the row's own output file is there), reads the
// analysis from the cache, and marks a gone source "File not found on disk";
// the failures carry the real texts. A kill ends the back end's work in flight: nothing of it
// is stored, and the killed page's calls go nowhere.
import { vi } from 'vitest';
import type { AnalysisResult, OutputVerification, ProcessingPlan, SourceFile, TrackItemDto } from '../bridge/types';
import { isPathInRoot } from '../model/roots';
import type { LibrarySessionServices } from '../model/session/services';
import { SOURCE_MISSING_TEXT } from '../model/session/trackRules';
import type { TrackItem } from '../model/trackItem';
import { plan as recordedPlan } from './libraryRecords';
import { analysis, sourceFile } from './records';
import { noteAnalysis, rowOf, type AnalysisOutcome, type SessionBackend, type SlowHooks, type StoredRow, type TestClock } from './sessionBackend';

/** The real back end's texts the stand-in answers with. */
export const BACKEND_TEXTS = {
  probeGone: 'I/O error: No such file or directory (os error 2)',
  analysisGone: 'Media I/O error: I/O error: No such file or directory (os error 2)',
  processingGone: (path: string) => `I/O error: Source file does not exist: ${path}`,
  analysisRefused: 'Analysis cancelled',
  analysisCancelled: 'Analysis cancelled',
  processingRefused: 'Cancelled',
  processingCancelled: 'Processing cancelled by user',
  jobActive: 'A processing job is already active in the backend',
  destinationExists: (path: string) => `Destination file already exists: ${path}`,
};

const CRATE = '/crate';
const OUT = '/out';

interface Flag {
  raised: boolean;
  /** Raised by the page's own cancel (a close raises it too, which is no fault of the page's). */
  byPage?: boolean;
  /** The jobs under this flag, woken when it is raised: a cancel stops them at once. */
  jobs: Set<() => void>;
}

const freshFlag = (): Flag => ({ raised: false, jobs: new Set() });

function raise(flag: Flag, byPage: boolean): void {
  flag.raised = true;
  if (byPage) flag.byPage = true;
  flag.jobs.forEach((wake) => wake());
  flag.jobs.clear();
}

/** The stored row with the plan it keeps. */
interface Row extends StoredRow {
  plan: ProcessingPlan | null;
  planRevision: number | null;
}

interface ConvertedOutput {
  outputPath: string;
  sourcePath: string;
  targetLufs: number;
  ceilingDbtp: number;
  mode: ProcessingPlan['mode'];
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
  async until(done, what, boundMs = 20_000) {
    for (let spent = 0; !done(); spent += 20) {
      if (spent >= boundMs) throw new Error(`Not within ${boundMs} ms: ${what}`);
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
  readonly files = new Set<string>();
  readonly outputs = new Set<string>();
  /** The analyses stored per source path (the real one keys them by path, time and size). */
  readonly cachedAnalyses = new Map<string, AnalysisResult>();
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
    files.forEach((file) => this.files.add(file));
    this.earlyAnswer = null;
  }

  // ---- the test's side ----------------------------------------------------------------------

  async writeSources(paths: readonly string[]): Promise<void> {
    for (const path of paths) {
      this.files.add(path);
      // New content: what was cached for the file no longer belongs to it.
      this.cachedAnalyses.delete(path);
    }
  }

  async deleteSource(path: string): Promise<void> {
    this.files.delete(path);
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
    return [...this.files].sort();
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
      discover: (paths) => {
        const taken = this.analysisFlag;
        if (alive() && taken.byPage) this.underRaisedFlag.push(`discover ${paths.join(' ')}`);
        return later(() => {
          if (taken.raised) return { succeeded: [], failures: [] };
          // A path that is not there gives no record, as the real walk skips it.
          const found = [...this.files].filter((file) => paths.some((input) => isPathInRoot(file, input))).sort();
          return { succeeded: found.map((path) => this.probe(path)), failures: [] };
        }, 60, 0, taken);
      },
      analyzeTrack: (path) => {
        if (!alive()) return new Promise<AnalysisResult>(() => undefined);
        return noteAnalysis(this.analysisLog, path, this.analyze(path));
      },
      probeFile: (path) =>
        later(() => {
          if (!this.files.has(path)) throw BACKEND_TEXTS.probeGone;
          return this.probe(path, false);
        }),
      resolveDemoFixtures: () => now(() => []),
      generateProcessingPlan: (source, _analysis, targetLufs, ceilingDbtp, mode, destinationDir) =>
        now(() => this.plan(source, targetLufs, ceilingDbtp, mode, destinationDir)),
      getDefaultOutputDir: () => now(() => OUT),
      startJobSession: () =>
        atOnce(() => {
          if (this.jobActive) throw BACKEND_TEXTS.jobActive;
          this.jobActive = true;
          this.processingFlag = freshFlag();
        }),
      endJobSession: () => atOnce(() => void (this.jobActive = false)),
      resetCancelFlag: () => atOnce(() => void (this.processingFlag = freshFlag())),
      cancelProcessing: () => atOnce(() => raise(this.processingFlag, true)),
      startProcessingTrack: (plan, sourcePath) => {
        const taken = this.processingFlag;
        if (!alive()) return new Promise<OutputVerification>(() => undefined);
        if (taken.raised) return Promise.reject(BACKEND_TEXTS.processingRefused);
        const job = later(
          (): OutputVerification => {
            if (taken.raised) throw BACKEND_TEXTS.processingCancelled;
            if (!this.files.has(sourcePath)) throw BACKEND_TEXTS.processingGone(sourcePath);
            if (this.outputs.has(plan.destinationPath)) throw BACKEND_TEXTS.destinationExists(plan.destinationPath);
            this.outputs.add(plan.destinationPath);
            this.converted.push({
              outputPath: plan.destinationPath,
              sourcePath,
              targetLufs: plan.targetLufs,
              ceilingDbtp: plan.truePeakCeilingDbtp,
              mode: plan.mode,
            });
            return { verificationStatus: 'Passed', outputFingerprint: 'o', sourceFingerprint: 'a' } as OutputVerification;
          },
          120,
          this.hooks.processingMs ?? 0,
          taken,
        );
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

  // ---- the back end's side ------------------------------------------------------------------

  /** One analysis, taking the flag in force when it arrives; a cached one answers at once. */
  private analyze(path: string): Promise<AnalysisResult> {
    const taken = this.analysisFlag;
    if (taken.raised) {
      if (taken.byPage) this.underRaisedFlag.push(`analyze ${path}`);
      return Promise.reject(BACKEND_TEXTS.analysisRefused);
    }
    const cached = this.files.has(path) ? this.cachedAnalyses.get(path) : undefined;
    if (cached) return this.later(() => cached, 5);
    return this.later(
      (): AnalysisResult => {
        if (taken.raised) throw BACKEND_TEXTS.analysisCancelled;
        if (!this.files.has(path)) throw BACKEND_TEXTS.analysisGone;
        const result = analysis();
        this.cachedAnalyses.set(path, result);
        return result;
      },
      300,
      this.hooks.analysisMs ?? 0,
      taken,
    );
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
    const source = sourceFile(path);
    const cached = withCache ? this.cachedAnalyses.get(path) : undefined;
    return cached ? { ...source, cachedAnalysis: cached } : source;
  }

  private plan(source: SourceFile, targetLufs: number, ceilingDbtp: number, mode: ProcessingPlan['mode'], folder: string): ProcessingPlan {
    const destinationPath = `${folder.replace(/\/+$/, '')}/${source.fileName}`;
    return recordedPlan({
      sourceFileId: source.id,
      targetLufs,
      truePeakCeilingDbtp: ceilingDbtp,
      mode,
      destinationPath,
      destinationExists: this.outputs.has(destinationPath),
    });
  }

  /** One stored row as the restore brings it back. */
  private restoreRow(row: Row): TrackItemDto {
    const there = this.files.has(row.sourcePath);
    const cached = this.cachedAnalyses.get(row.sourcePath);
    const source = there ? this.probe(row.sourcePath) : { ...sourceFile(row.sourcePath), id: row.id, cachedAnalysis: cached };
    const output = this.restoredOutput(row);
    let stage = row.stage as TrackItemDto['stage'];
    if (output) stage = 'Completed';
    else if (stage === 'Completed') stage = 'Ready';
    return {
      id: row.id,
      source,
      analysis: cached ?? null,
      plan: row.plan,
      planRevision: row.planRevision,
      verification: null,
      stage,
      error: there ? row.error : SOURCE_MISSING_TEXT,
      selected: row.selected,
      completedOutput: output,
    };
  }

  /**
   * The newest output recorded of the row's source whose file is there, whatever the row says;
   * of a source that is gone, only while the row's own output file is there.
   */
  private restoredOutput(row: Row): TrackItemDto['completedOutput'] {
    const sourceThere = this.files.has(row.sourcePath);
    if (!sourceThere && (!row.completedOutputPath || !this.outputs.has(row.completedOutputPath))) return null;
    const newest = this.converted.filter((entry) => entry.sourcePath === row.sourcePath && this.outputs.has(entry.outputPath)).at(-1);
    if (!newest) return null;
    return {
      passId: `${row.id}-output`,
      path: newest.outputPath,
      fingerprint: 'o',
      sourceFingerprint: 'a',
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

function stripDestinationExists(plan: ProcessingPlan): ProcessingPlan {
  const { destinationExists: _exists, ...rest } = plan;
  return rest;
}
