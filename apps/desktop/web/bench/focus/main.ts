// The focus benchmark's page, run in Node by run.mjs: the page's library session, as
// pageSession.ts starts it, over the shell's bridge script and the real back end (the headless
// host). "prepare" imports and processes a crate of small generated WAVs once, so that every
// track is processed with its output in the destination, and closes; "focus" restores that
// library, waits until it is idle, records the page at rest, fires the window's focus event and
// records what it costs until everything is answered and the library is idle again (or, with
// `click: 'process'`, presses Process instead). The figures go to stdout as one line of JSON.
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { monitorEventLoopDelay } from 'node:perf_hooks';
import { startFrameRecorder } from '../library/frames';
import { startHostShell, type HostShell, type SentCommand } from './hostShell';
import { installPageGlobals } from './nodePage';

export interface PageOptions {
  mode: 'prepare' | 'focus';
  binary: string;
  bridgeScript: string;
  workerScript: string;
  dataDir: string;
  musicDir: string;
  crateDir: string;
  outDir: string;
  tracks: number;
  /** The page at rest before the focus, measured as the run's floor. */
  idleMs: number;
  /** How long nothing may move before the library counts as settled. */
  quietMs: number;
  /** A second focus this long after the first (two alt-tabs); none when absent. */
  focusAgainMs?: number;
  /** What is measured: the window's focus (the default), or a press of Process. */
  click?: 'focus' | 'process';
}

type Session = import('../../src/model/session/librarySession').LibrarySession;
type TrackStage = import('../../src/bridge/types').TrackStage;

const TRACKS_PER_FOLDER = 100;
const LOOP_DELAY_RESOLUTION_MS = 10;
const PROGRESS_EVERY_MS = 10_000;

const options = JSON.parse(process.argv[2]) as PageOptions;
const { page, frameTimes } = installPageGlobals(options.outDir);
const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** Busy for a few milliseconds under a name a CPU profile finds; answers when it started. */
function benchClockMark(): number {
  const started = performance.now();
  while (performance.now() - started < 20) {
    // spin
  }
  return started;
}

/** Polls `done` every 20 ms within `boundMs`, telling stderr how far it got now and then. */
async function until(done: () => boolean, what: string, boundMs: number, progress?: () => string): Promise<void> {
  const started = performance.now();
  let toldAt = started;
  while (!done()) {
    const now = performance.now();
    if (now - started > boundMs) throw new Error(`Not within ${boundMs / 1000} s: ${what}${progress ? ` (${progress()})` : ''}`);
    if (progress && now - toldAt >= PROGRESS_EVERY_MS) {
      toldAt = now;
      console.error(`  ${what}: ${progress()} after ${((now - started) / 1000).toFixed(0)} s`);
    }
    await sleep(20);
  }
}

function stageCounts(session: Session): Partial<Record<TrackStage, number>> {
  const counts: Partial<Record<TrackStage, number>> = {};
  for (const track of session.getState().tracks) counts[track.stage] = (counts[track.stage] ?? 0) + 1;
  return counts;
}

const processedCount = (session: Session) => session.getState().tracks.filter((track) => track.stage.startsWith('Completed')).length;

/**
 * Every command answered, the library idle and saved, and nothing sent or answered for
 * `quietMs` since `since` (what was asked then may take a few turns to send its first command).
 */
function isSettled(session: Session, shell: HostShell, since: number): boolean {
  const state = session.getState();
  const idle =
    state.restore.phase === 'loaded' && !state.planning && !state.importState.busy && !session.isBatchActive() && session.isSaved();
  return idle && shell.awaiting() === 0 && performance.now() - Math.max(since, shell.lastActivityAt()) >= options.quietMs;
}

/** Waits until the library settles; answers when the last message after `since` went (the settle time's end). */
async function settle(session: Session, shell: HostShell, since: number, what: string, boundMs: number): Promise<number> {
  const progress = () => `${JSON.stringify(stageCounts(session))}, ${shell.awaiting()} calls awaiting`;
  await until(() => isSettled(session, shell, since), what, boundMs, progress);
  return Math.max(since, shell.lastActivityAt());
}

/** The frame gaps over 50 ms between `from` and `to`: when each began and how long it was. */
function longGaps(from: number, to: number): Array<{ start: number; duration: number }> {
  const gaps = [];
  for (let i = 1; i < frameTimes.length; i += 1) {
    const [start, end] = [frameTimes[i - 1], frameTimes[i]];
    if (start >= from && end <= to && end - start > 50) gaps.push({ start, duration: end - start });
  }
  return gaps;
}

/** The commands sent, by name, most first. */
function tally(sent: readonly SentCommand[]): Record<string, number> {
  const counts = new Map<string, number>();
  for (const command of sent) counts.set(command.name, (counts.get(command.name) ?? 0) + 1);
  return Object.fromEntries([...counts].sort((a, b) => b[1] - a[1]));
}

/** Tiny WAVs, each of a pitch of its own (so each has content and a fingerprint of its own), in folders of 100. */
async function writeSources(): Promise<void> {
  const { sineWav } = await import('../../src/test/wavFile');
  for (let index = 0; index < options.tracks; index += 1) {
    const folder = join(options.crateDir, `folder-${String(Math.floor(index / TRACKS_PER_FOLDER)).padStart(3, '0')}`);
    const path = join(folder, `track-${String(index).padStart(5, '0')}.wav`);
    if (existsSync(path)) continue;
    mkdirSync(folder, { recursive: true });
    writeFileSync(path, sineWav(110 + index * 0.37, 0.6, 8000));
  }
}

async function startPage(): Promise<{ session: Session; shell: HostShell }> {
  const shell = await startHostShell(options);
  // The page decides whether it runs in the desktop shell when its first module loads: only now.
  const { requestSavedLibrarySessionEarly } = await import('../../src/bridge/commands');
  const { startPageSession } = await import('../../src/app/pageSession');
  requestSavedLibrarySessionEarly();
  return { session: startPageSession().session, shell };
}

async function prepare() {
  await writeSources();
  const { session, shell } = await startPage();
  await until(() => session.getState().restore.phase === 'loaded', 'the empty library', 60_000);
  const started = performance.now();
  session.importPaths([options.crateDir]);
  const everyTrackIn = () => session.getState().tracks.length === options.tracks && isSettled(session, shell, started);
  await until(everyTrackIn, 'the import', 3_600_000, () => JSON.stringify(stageCounts(session)));
  const importedAt = performance.now();
  void session.startProcessing();
  const batchEnded = () => session.getState().batch.lastBatchCount > 0 && isSettled(session, shell, importedAt);
  await until(batchEnded, 'the batch', 3_600_000, () => JSON.stringify(stageCounts(session)));
  const processedAt = performance.now();
  await session.close();
  const rows = await shell.call<Array<{ stage: string; completedOutputPath: string | null }>>('__test_stored_session_rows');
  const ended = await shell.end();
  return {
    importMs: importedAt - started,
    batchMs: processedAt - importedAt,
    stages: stageCounts(session),
    storedRows: rows.length,
    storedWithOutput: rows.filter((row) => row.completedOutputPath !== null).length,
    hostEnded: ended,
  };
}

async function focus() {
  const clockMarkAt = benchClockMark();
  const { session, shell } = await startPage();
  const recorder = startFrameRecorder();
  const loopDelay = monitorEventLoopDelay({ resolution: LOOP_DELAY_RESOLUTION_MS });
  const started = performance.now();
  await until(() => session.getState().restore.phase !== 'loading', 'the restore', 600_000);
  const restore = session.getState().restore;
  if (restore.phase === 'failed') throw new Error(`The restore failed: ${restore.error}`);
  const restoreSettledAt = await settle(session, shell, started, 'the restored library', 1_800_000);
  const restored = { tracks: session.getState().tracks.length, processed: processedCount(session), settledMs: restoreSettledAt - started };

  const idleFrom = performance.now();
  loopDelay.enable();
  await sleep(options.idleMs);
  loopDelay.disable();
  const idleTo = performance.now();
  const idle = { frames: recorder.figures(idleFrom, idleTo), loopDelayMaxMs: loopDelay.max / 1e6 };

  loopDelay.reset();
  loopDelay.enable();
  const focusAt = performance.now();
  if (options.click === 'process') void session.startProcessing();
  else page.dispatchEvent(new Event('focus'));
  if (options.focusAgainMs !== undefined) setTimeout(() => page.dispatchEvent(new Event('focus')), options.focusAgainMs);
  const lastMessageAt = await settle(session, shell, focusAt, 'the focus', 3_600_000);
  const settledAt = performance.now();
  loopDelay.disable();
  const everySent = await shell.sent();
  const sent = everySent.filter((command) => command.at >= focusAt);
  const idleCommands = everySent.filter((command) => command.at >= idleFrom && command.at < idleTo).length;
  const saves = sent.filter((command) => command.name === 'save_library_session');
  const result = {
    clockMarkAt,
    focusWindow: { start: focusAt, duration: settledAt - focusAt },
    longGaps: longGaps(focusAt, settledAt).map((gap) => ({ ...gap, at: gap.start - focusAt })),
    restored,
    idle: { ...idle, commands: idleCommands },
    focus: {
      settleMs: lastMessageAt - focusAt,
      frames: recorder.figures(focusAt, settledAt),
      loopDelayMaxMs: loopDelay.max / 1e6,
      commandCount: sent.length,
      commands: tally(sent),
      lastCommandMs: sent.length > 0 ? sent[sent.length - 1].at - focusAt : 0,
      saveChars: saves.map((save) => save.chars),
      lookPaths: sent.filter((command) => command.paths !== undefined).map((command) => command.paths!),
      processedAfter: processedCount(session),
      stagesAfter: stageCounts(session),
    },
  };
  await shell.kill();
  return result;
}

try {
  const result = options.mode === 'prepare' ? await prepare() : await focus();
  process.stdout.write(`${JSON.stringify(result)}\n`);
  process.exit(0);
} catch (error) {
  console.error(error instanceof Error ? (error.stack ?? error.message) : error);
  process.exit(1);
}
