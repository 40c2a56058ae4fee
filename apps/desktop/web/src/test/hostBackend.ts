// The real back end for the library session's tests: the headless host (`corvantis-host`, its
// protocol in apps/desktop/core/host/README.md) in a process of its own, on a fresh temporary
// data folder, with real small WAV files in a temporary crate folder. The page's services go
// over the host's JSON lines; the page's storage is in memory, as its local storage is. The
// host is stopped by its PID: a kill is SIGKILL and a fresh start on the same data folder; a
// close is the program's close (a termination signal: flags raised, running work drained),
// the page's closing save in the turn the host gives it, then the end of stdin and the exit.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, renameSync, rmSync, statSync, utimesSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { CommandFailure } from '../bridge/errors';
import type {
  AnalysisResult,
  DiscoveryResult,
  ImportProgress,
  OutputVerification,
  PathLook,
  PlanAnswersPiece,
  ProcessingPlan,
  SourceFile,
  TrackItemDto,
} from '../bridge/types';
import type { LibrarySessionServices } from '../model/session/services';
import { pageStorage } from './fakeSessionBackend';
import { noteAnalysis, type AnalysisOutcome, type SessionBackend, type SlowHooks, type SourceState, type StoredRow, type TestClock } from './sessionBackend';
import { sineWav } from './wavFile';

/** A number of 0 to 1999 from a file's path: its pitch above 220 Hz. */
function pitchOf(path: string): number {
  let hash = 0;
  for (const c of path) hash = (hash * 31 + c.charCodeAt(0)) >>> 0;
  return hash % 2000;
}

/** The host binary the tests run against, when one is given. */
export function hostBinary(): string | null {
  const path = process.env.CORVANTIS_HOST;
  return path && path !== '' ? path : null;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Real time, looked at every 20 ms. */
export const realClock: TestClock = {
  pass: sleep,
  async until(done, what, boundMs = 30_000, stuck) {
    const end = Date.now() + boundMs;
    while (!done()) {
      if (Date.now() >= end) throw new Error(`Not within ${boundMs} ms: ${what}${stuck ? `\n${stuck()}` : ''}`);
      await sleep(20);
    }
  },
};

interface Pending {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

/** One run of the host process and the calls on its lines. */
class HostProcess {
  readonly exited: Promise<number | null>;
  readonly ready: Promise<void>;
  private nextId = 1;
  private nextChannel = 1;
  private readonly pending = new Map<number, Pending>();
  private readonly channels = new Map<number, (message: unknown) => void>();
  private readonly eventWaiters = new Map<string, Array<() => void>>();
  private exitCode: number | null | undefined;

  constructor(private readonly child: ChildProcessWithoutNullStreams) {
    let ready: () => void = () => undefined;
    this.ready = new Promise((resolve) => (ready = resolve));
    this.exited = new Promise((resolve) =>
      child.on('exit', (code, signal) => {
        this.exitCode = code ?? (signal ? null : code);
        resolve(code);
      }),
    );
    child.stderr.on('data', () => undefined);
    // A write to a host that was just killed goes nowhere, as a dead page's call does.
    child.stdin.on('error', () => undefined);
    createInterface({ input: child.stdout }).on('line', (line) => this.receive(line, ready));
  }

  get pid(): number {
    return this.child.pid!;
  }

  get alive(): boolean {
    return this.exitCode === undefined;
  }

  get awaiting(): number {
    return this.pending.size;
  }

  private receive(line: string, ready: () => void): void {
    const message = JSON.parse(line) as {
      id?: number;
      ok?: boolean;
      value?: unknown;
      error?: unknown;
      kind?: unknown;
      channel?: number;
      event?: string;
    };
    if (typeof message.channel === 'number') {
      this.channels.get(message.channel)?.((message as { message: unknown }).message);
      return;
    }
    if (typeof message.event === 'string') {
      if (message.event === 'host-ready') ready();
      const waiters = this.eventWaiters.get(message.event) ?? [];
      this.eventWaiters.delete(message.event);
      waiters.forEach((wake) => wake());
      return;
    }
    if (typeof message.id !== 'number') return;
    const call = this.pending.get(message.id);
    this.pending.delete(message.id);
    if (!call) return;
    if (message.ok) call.resolve(message.value);
    else call.reject(new CommandFailure(String(message.error), message.kind));
  }

  /** The next time the host writes this event. */
  nextEvent(name: string): Promise<void> {
    return new Promise((resolve) => this.eventWaiters.set(name, [...(this.eventWaiters.get(name) ?? []), resolve]));
  }

  /** A call; `argsJson` is the arguments' JSON text. Rejects with the command's failure. */
  callText<T>(command: string, argsJson: string): Promise<T> {
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (value: unknown) => void, reject });
      this.child.stdin.write(`{"id":${id},"command":${JSON.stringify(command)},"args":${argsJson}}\n`);
    });
  }

  call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
    return this.callText<T>(command, JSON.stringify(args));
  }

  /** A channel argument whose messages go to `onMessage`. */
  channel(onMessage: (message: unknown) => void): { __channel__: number } {
    const id = this.nextChannel++;
    this.channels.set(id, onMessage);
    return { __channel__: id };
  }

  endInput(): void {
    this.child.stdin.end();
  }

  signal(name: NodeJS.Signals): void {
    if (this.alive) process.kill(this.pid, name);
  }
}

export class HostBackend implements SessionBackend {
  readonly name = 'host';
  // A real process writing to a real disk, beside other work on a busy machine.
  readonly saveSlackMs = 1000;
  readonly clock = realClock;
  readonly crateDir: string;
  readonly outDir: string;
  private readonly dataDir: string;
  private readonly storage: LibrarySessionServices['storage'];
  private host!: HostProcess;
  private life = 0;
  private uuids = 0;
  private replacements = 0;
  /** The last modification time each crate path was given, in whole seconds. */
  private readonly writtenAt = new Map<string, number>();
  private nextStartHooks: SlowHooks = {};
  private analysisFlagRaised = false;
  private readonly underRaisedFlag: string[] = [];
  private readonly analysisLog: AnalysisOutcome[] = [];

  private constructor(
    private readonly binary: string,
    private readonly root: string,
  ) {
    this.dataDir = join(root, 'data');
    this.crateDir = join(root, 'crate');
    this.outDir = join(root, 'out');
    mkdirSync(this.crateDir, { recursive: true });
    this.storage = pageStorage(this.outDir);
  }

  static async start(binary: string): Promise<HostBackend> {
    const backend = new HostBackend(binary, mkdtempSync(join(tmpdir(), 'corvantis-host-')));
    await backend.startHost();
    return backend;
  }

  private async startHost(): Promise<void> {
    const child = spawn(this.binary, ['--data-dir', this.dataDir, '--music-dir', join(this.root, 'Music')], {
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    this.host = new HostProcess(child);
    this.life += 1;
    this.analysisFlagRaised = false;
    await Promise.race([
      this.host.ready,
      this.host.exited.then((code) => {
        throw new Error(`The host ended before it was ready (exit ${code})`);
      }),
    ]);
    const hooks = this.nextStartHooks;
    this.nextStartHooks = {};
    await this.slow(hooks);
  }

  // ---- the test's side ----------------------------------------------------------------------

  idle(): boolean {
    return this.host.awaiting === 0;
  }

  startedUnderRaisedFlag(): string[] {
    return [...this.underRaisedFlag];
  }

  analysisOutcomes(): AnalysisOutcome[] {
    return this.analysisLog.map((entry) => ({ ...entry }));
  }

  async listSources(): Promise<string[]> {
    const found: string[] = [];
    const walk = (folder: string) => {
      for (const entry of readdirSync(folder, { withFileTypes: true })) {
        const path = join(folder, entry.name);
        if (entry.isDirectory()) walk(path);
        else if (entry.name.endsWith('.wav')) found.push(path);
      }
    };
    walk(this.crateDir);
    return found.sort();
  }

  async writeSources(paths: readonly string[]): Promise<void> {
    for (const path of paths) {
      mkdirSync(dirname(path), { recursive: true });
      // A pitch of its own for each file, from its name.
      writeFileSync(path, sineWav(220 + pitchOf(path)));
      this.writtenAt.set(path, Math.floor(statSync(path).mtimeMs / 1000));
    }
  }

  async deleteSource(path: string): Promise<void> {
    // Whatever stands there goes: the file, or a folder in its place; under a plain file (its
    // folder replaced) nothing stands there.
    try {
      rmSync(path, { recursive: true, force: true });
    } catch (error) {
      if ((error as NodeJS.ErrnoException).code !== 'ENOTDIR') throw error;
    }
  }

  async touchSource(path: string): Promise<void> {
    if (this.sourceState(path) !== 'present') return;
    // Later than the time it had by whole seconds, as the back end keeps them.
    const time = new Date(Math.max(statSync(path).mtimeMs + 2000, Date.now()));
    utimesSync(path, time, time);
    this.writtenAt.set(path, Math.floor(time.getTime() / 1000));
  }

  async bringBackSource(path: string): Promise<void> {
    rmSync(path, { recursive: true, force: true });
    await this.writeSources([path]);
  }

  async replaceSource(path: string): Promise<void> {
    rmSync(path, { recursive: true, force: true });
    mkdirSync(dirname(path), { recursive: true });
    // Another pitch of the crate's range than the file had (its name's), one per replacement.
    this.replacements += 1;
    writeFileSync(path, sineWav(220 + ((pitchOf(path) + 1000 + 7 * this.replacements) % 2000)));
    // Of the same size: a time in a later second than the path ever had tells it apart, as the
    // back end keeps times to the second.
    const seconds = Math.max(Math.floor(Date.now() / 1000), (this.writtenAt.get(path) ?? 0) + 1);
    this.writtenAt.set(path, seconds);
    utimesSync(path, seconds, seconds);
  }

  async makeSourceUnreadable(path: string): Promise<void> {
    rmSync(path, { recursive: true, force: true });
    mkdirSync(path, { recursive: true });
  }

  async replaceFolderByFile(folder: string): Promise<void> {
    const aside = this.asideOf(folder);
    if (existsSync(aside) || !existsSync(folder)) return;
    mkdirSync(dirname(aside), { recursive: true });
    renameSync(folder, aside);
    writeFileSync(folder, 'a plain file where a folder was\n');
  }

  async bringBackFolder(folder: string): Promise<void> {
    const aside = this.asideOf(folder);
    if (!existsSync(aside)) return;
    rmSync(folder, { force: true });
    renameSync(aside, folder);
  }

  /** Where a folder replaced by a file waits, outside the crate. */
  private asideOf(folder: string): string {
    return join(this.root, 'aside', folder.slice(this.root.length).replaceAll('/', '_'));
  }

  sourceState(path: string): SourceState {
    try {
      return statSync(path).isFile() ? 'present' : 'unreadable';
    } catch {
      return 'missing';
    }
  }

  sourceExists(path: string): boolean {
    return this.sourceState(path) === 'present';
  }

  outputExists(path: string): boolean {
    return existsSync(path);
  }

  async deleteOutput(path: string): Promise<void> {
    rmSync(path, { force: true });
  }

  async writeForeignFile(path: string): Promise<void> {
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, 'a file the program did not write\n');
  }

  async blockFolder(folder: string): Promise<void> {
    mkdirSync(dirname(folder), { recursive: true });
    writeFileSync(folder, 'a plain file where a folder would be\n');
  }

  describeWork(): string {
    return `host (pid ${this.host.pid}): ${this.host.awaiting} calls awaiting their reply`;
  }

  async deleteOutputs(): Promise<void> {
    for (const entry of readdirSync(this.root)) {
      if (entry.startsWith('out')) rmSync(join(this.root, entry), { recursive: true, force: true });
    }
  }

  async slow(hooks: SlowHooks): Promise<void> {
    const commands: Array<[keyof SlowHooks, string]> = [
      ['restoreMs', '__test_slow_library_restores'],
      ['analysisMs', '__test_slow_analyses'],
      ['processingMs', '__test_slow_processing'],
    ];
    for (const [key, command] of commands) {
      const milliseconds = hooks[key];
      if (milliseconds !== undefined) await this.host.call(command, { milliseconds });
    }
  }

  slowAtNextStart(hooks: SlowHooks): void {
    this.nextStartHooks = { ...this.nextStartHooks, ...hooks };
  }

  async kill(meanwhile: () => Promise<void> = async () => undefined): Promise<void> {
    this.host.signal('SIGKILL');
    await this.host.exited;
    this.life += 1;
    await meanwhile();
    await this.startHost();
  }

  async close(closingSave: () => Promise<void>, meanwhile?: () => Promise<void>): Promise<void> {
    await this.closeWindow(closingSave, meanwhile);
  }

  async terminate(closingSave: () => Promise<void>, meanwhile?: () => Promise<void>): Promise<void> {
    await this.closeWindow(closingSave, meanwhile);
  }

  async storedRows(): Promise<StoredRow[]> {
    const rows = await this.host.call<
      Array<{
        trackId: string;
        sourcePath: string;
        stage: string;
        selected: boolean;
        errorMessage: string | null;
        errorKind?: string | null;
        completedOutputPath: string | null;
      }>
    >('__test_stored_session_rows');
    return rows.map((row) => ({
      id: row.trackId,
      sourcePath: row.sourcePath,
      stage: row.stage,
      selected: row.selected,
      error: row.errorMessage,
      errorKind: row.errorKind ?? null,
      completedOutputPath: row.completedOutputPath,
    }));
  }

  async dispose(): Promise<void> {
    this.life += 1;
    if (this.host.alive) {
      this.host.signal('SIGKILL');
      await this.host.exited;
    }
    rmSync(this.root, { recursive: true, force: true });
  }

  /**
   * The program's close: the signal starts the back end's close handling; once it lets the
   * window go, the page's closing save runs in the turn the host gives it; then the page ends.
   */
  private async closeWindow(closingSave: () => Promise<void>, meanwhile: () => Promise<void> = async () => undefined): Promise<void> {
    const turn = this.host.nextEvent('host-window-closing');
    this.host.signal('SIGTERM');
    await turn;
    await closingSave();
    this.host.endInput();
    const code = await this.host.exited;
    if (code !== 0) throw new Error(`The host ended with ${code} after a close`);
    this.life += 1;
    await meanwhile();
    await this.startHost();
  }

  // ---- the page's services ------------------------------------------------------------------

  /** The services of one page's life; its calls after the host's end reach nothing. */
  services(): LibrarySessionServices {
    const life = this.life;
    const host = this.host;
    const call = <T>(command: string, args: Record<string, unknown> = {}): Promise<T> =>
      life === this.life ? host.call<T>(command, args) : new Promise<T>(() => undefined);
    const callText = <T>(command: string, argsJson: string): Promise<T> =>
      life === this.life ? host.callText<T>(command, argsJson) : new Promise<T>(() => undefined);
    const nothing = async () => undefined;
    const frame = (job: () => void) => void setTimeout(job, 16);
    return {
      getSavedLibrarySession: () => call<TrackItemDto[]>('get_saved_library_session'),
      writeList: async (list) => JSON.stringify(list),
      saveLibrarySessionText: (text) => callText<null>('save_library_session', `{"tracks":${text}}`).then(nothing),
      saveLibrarySession: (tracks) => call<null>('save_library_session', { tracks }).then(nothing),
      removeLibraryTrack: (trackId) => call<null>('remove_library_track', { trackId }).then(nothing),
      clearLibrarySession: () => call<null>('clear_library_session').then(nothing),
      keepLibrarySessionCopy: () => call<null>('keep_library_session_copy').then(nothing),
      cancelAnalysis: () => {
        this.analysisFlagRaised = true;
        return call<null>('cancel_analysis').then(nothing);
      },
      resetCancelAnalysisFlag: () => {
        this.analysisFlagRaised = false;
        return call<null>('reset_cancel_analysis_flag').then(nothing);
      },
      discover: (paths, requestId, onProgress, signal) => {
        if (this.analysisFlagRaised && life === this.life) this.underRaisedFlag.push(`discover ${paths.join(' ')}`);
        const onProgressChannel = host.channel((message) => {
          const progress = message as ImportProgress;
          if (!signal.aborted && progress?.requestId === requestId) onProgress(progress);
        });
        return call<DiscoveryResult>('discover_files_stream', { paths, recursive: true, requestId, onProgress: onProgressChannel });
      },
      analyzeTrack: (path) => {
        if (life !== this.life) return new Promise<AnalysisResult>(() => undefined);
        if (this.analysisFlagRaised) this.underRaisedFlag.push(`analyze ${path}`);
        return noteAnalysis(this.analysisLog, path, call<AnalysisResult>('analyze_track', { path }));
      },
      probeFile: (path) => call<SourceFile>('probe_file', { path }),
      resolveDemoFixtures: () => call<string[]>('resolve_demo_fixtures'),
      generateProcessingPlan: (sourceFile, analysis, targetLufs, ceilingDbtp, mode, destinationDir, allowFrameGain, neutralizeReplayGain) =>
        call<ProcessingPlan>('generate_processing_plan', {
          sourceFile,
          analysis,
          targetLufs,
          ceilingDbtp,
          mode,
          destinationDir,
          allowFrameGain,
          neutralizeReplayGain,
        }),
      generateProcessingPlans: async (tracks, settings, onPiece) => {
        const onPlans = host.channel((message) => onPiece(message as PlanAnswersPiece));
        await call<number>('generate_processing_plans', { tracks, ...settings, onPlans });
      },
      lookAtPaths: (paths) => call<PathLook[]>('look_at_paths', { paths }),
      getDefaultOutputDir: (keptDir) => call<string>('get_default_output_dir', keptDir === undefined ? {} : { keptDir }),
      startJobSession: (jobId) => call<null>('start_job_session', { jobId }).then(nothing),
      endJobSession: () => call<null>('end_job_session').then(nothing),
      resetCancelFlag: () => call<null>('reset_cancel_flag').then(nothing),
      startProcessingTrack: (plan, sourcePath, jobId) => call<OutputVerification>('start_processing_track', { plan, sourcePath, jobId }),
      cancelProcessing: () => call<null>('cancel_processing').then(nothing),
      setTaskbarProgress: (progress, status) => call<null>('set_taskbar_progress', { progress, status }).then(nothing),
      sendNotification: () => undefined,
      uuid: () => `u${++this.uuids}`,
      schedule: frame,
      importSchedule: frame,
      storage: this.storage,
    };
  }
}

export const startHostBackend = (binary: string): Promise<SessionBackend> => HostBackend.start(binary);
