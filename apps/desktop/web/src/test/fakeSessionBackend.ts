// A stand-in back end for the library session's model tests. Commands take effect in the order
// they are called, as the real back end's do: the quick ones (removal, clear, the cancel flags)
// when they arrive, the long ones (restore, save, discovery, analysis, processing) after a delay
// of the run's random source, each taking the cancel flag in force when it arrives. It keeps
// the stored rows (a save replaces them when it is answered), the files on disk and the outputs
// written, and notes any discovery or analysis that starts under a raised analysis flag. A kill
// ends the back end's work in flight: nothing of it is stored, and the killed page's calls go
// nowhere.
import type { AnalysisResult, OutputVerification, ProcessingPlan, SourceFile } from '../bridge/types';
import type { LibrarySessionServices } from '../model/session/services';
import type { TrackItem } from '../model/trackItem';
import { analysis, sourceFile } from './records';

export const OUT_DIR = '/out';
export const SOURCE_MISSING = 'File not found on disk';

interface Flag {
  raised: boolean;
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

export const outputOf = (path: string) => `${OUT_DIR}/${path.split('/').pop()}`;
const inside = (path: string, input: string) => path === input || path.startsWith(`${input.replace(/\/+$/, '')}/`);

export class FakeSessionBackend {
  rows: TrackItem[] = [];
  readonly files = new Set<string>();
  readonly outputs = new Set<string>();
  /** Work that started while the analysis flag was raised. */
  readonly startedUnderRaisedFlag: string[] = [];
  private analysisFlag: Flag = { raised: false };
  private processingFlag: Flag = { raised: false };
  private jobActive = false;
  private life = 0;
  private readonly random: () => number;
  private uuids = 0;
  private roots: string[] = [];

  constructor(seed: number, files: string[]) {
    this.random = randomSource(seed);
    files.forEach((file) => this.files.add(file));
  }

  /** The back end and the page end at once: work in flight is lost, the stored rows stay. */
  kill(): void {
    this.life += 1;
    this.analysisFlag = { raised: false };
    this.processingFlag = { raised: false };
    this.jobActive = false;
  }

  /** A long command's answer after a delay of up to `spreadMs`; none once the back end died. */
  private later<T>(work: () => T, spreadMs = 60): Promise<T> {
    const life = this.life;
    const delay = 5 + Math.floor(this.random() * spreadMs);
    return new Promise<T>((resolve, reject) => {
      setTimeout(() => {
        if (life !== this.life) return;
        try {
          resolve(work());
        } catch (error) {
          reject(error);
        }
      }, delay);
    });
  }

  private plan(source: SourceFile, targetLufs: number): ProcessingPlan {
    const destinationPath = outputOf(source.path);
    return {
      sourceFileId: source.id,
      targetLufs,
      truePeakCeilingDbtp: -1,
      mode: 'PreserveDynamics',
      selectedPath: 'PcmRewrite',
      destinationPath,
      destinationExists: this.outputs.has(destinationPath),
    } as ProcessingPlan;
  }

  /** The services of one page's life; its calls after a kill reach nothing. */
  services(): LibrarySessionServices {
    const life = this.life;
    const alive = () => life === this.life;
    const now = <T>(work: () => T): Promise<T> => (alive() ? Promise.resolve().then(work) : new Promise<T>(() => undefined));
    const later = <T>(work: () => T, spreadMs?: number): Promise<T> =>
      alive() ? this.later(work, spreadMs) : new Promise<T>(() => undefined);
    const frame = (job: () => void) => void setTimeout(job, 16);
    return {
      getSavedLibrarySession: () =>
        later(() =>
          structuredClone(this.rows).map((track) =>
            this.files.has(track.source.path) ? track : { ...track, error: SOURCE_MISSING },
          ),
        ),
      writeList: async (list) => JSON.stringify(list),
      saveLibrarySessionText: (text) => later(() => void (this.rows = JSON.parse(text) as TrackItem[])),
      saveLibrarySession: (tracks) => later(() => void (this.rows = structuredClone(tracks))),
      removeLibraryTrack: (id) => now(() => void (this.rows = this.rows.filter((track) => track.id !== id))),
      clearLibrarySession: () => now(() => void (this.rows = [])),
      keepLibrarySessionCopy: () => now(() => undefined),
      cancelAnalysis: () => now(() => void (this.analysisFlag.raised = true)),
      resetCancelAnalysisFlag: () => now(() => void (this.analysisFlag = { raised: false })),
      discover: (paths) => {
        const taken = this.analysisFlag;
        if (alive() && taken.raised) this.startedUnderRaisedFlag.push(`discover ${paths.join(' ')}`);
        return later(() => {
          if (taken.raised) return { succeeded: [], failures: [] };
          const found = [...this.files].filter((file) => paths.some((input) => inside(file, input)));
          // A file asked for by name that is not there is reported, as the back end's walk does.
          const gone = paths.filter((path) => path.endsWith('.wav') && !this.files.has(path));
          const failures = gone.map((path) => ({
            path,
            fileName: path.split('/').pop()!,
            error: 'Path resolution failed: No such file or directory (os error 2)',
          }));
          return { succeeded: found.map((path) => sourceFile(path)), failures };
        });
      },
      analyzeTrack: (path) => {
        const taken = this.analysisFlag;
        if (alive() && taken.raised) this.startedUnderRaisedFlag.push(`analyze ${path}`);
        return later((): AnalysisResult => {
          if (taken.raised) throw 'Analysis cancelled';
          if (!this.files.has(path)) throw 'I/O error: No such file or directory (os error 2)';
          return analysis();
        }, 300);
      },
      probeFile: (path) => later(() => sourceFile(path)),
      resolveDemoFixtures: () => now(() => []),
      generateProcessingPlan: (source, _analysis, targetLufs) => later(() => this.plan(source, targetLufs), 20),
      getDefaultOutputDir: () => now(() => OUT_DIR),
      startJobSession: () =>
        now(() => {
          if (this.jobActive) throw 'A processing job is already active in the backend';
          this.jobActive = true;
        }),
      endJobSession: () => now(() => void (this.jobActive = false)),
      resetCancelFlag: () => now(() => void (this.processingFlag = { raised: false })),
      cancelProcessing: () => now(() => void (this.processingFlag.raised = true)),
      startProcessingTrack: (plan, sourcePath) => {
        const taken = this.processingFlag;
        return later((): OutputVerification => {
          if (taken.raised) throw 'Processing cancelled by user';
          if (!this.files.has(sourcePath)) throw 'I/O error: No such file or directory (os error 2)';
          if (this.outputs.has(plan.destinationPath)) throw `Destination file already exists: ${plan.destinationPath}`;
          this.outputs.add(plan.destinationPath);
          return { verificationStatus: 'Passed', outputFingerprint: 'o', sourceFingerprint: 'a' } as OutputVerification;
        }, 120);
      },
      setTaskbarProgress: () => undefined,
      sendNotification: () => undefined,
      uuid: () => `u${++this.uuids}`,
      schedule: frame,
      importSchedule: frame,
      storage: {
        initialSettings: () => ({
          targetLufs: -12,
          ceilingDbtp: -1,
          mode: 'PreserveDynamics',
          destinationDir: OUT_DIR,
          allowFrameGain: true,
          neutralizeReplayGain: true,
        }),
        hasStoredDestination: () => true,
        writeDestinationDir: () => undefined,
        readRootMusicFolders: () => [...this.roots],
        writeRootMusicFolders: (roots) => void (this.roots = [...roots]),
        workerCount: () => 3,
        notificationsEnabled: () => false,
      },
    };
  }
}
