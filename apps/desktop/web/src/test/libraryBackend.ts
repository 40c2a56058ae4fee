// A stand-in back end for the library's commands, on the fake shell: it answers in the order
// the commands arrive and keeps what the real one keeps that the order matters for: the saved
// rows (a save replaces them when it is answered, a removal or clear at once), the analysis
// cancel flag (a command takes the flag in force when it arrives; a raised one stops it), the
// files on disk and the outputs written. Its failures carry their kinds, as the real one's do.
import { CommandFailure } from '../bridge/errors';
import type { AnalysisResult, DiscoveryResult, OutputVerification, PathLook, ProcessingPlan, SourceFile } from '../bridge/types';
import type { TrackItem } from '../model/trackItem';
import { deferred, type Deferred } from './deferred';
import type { FakeShell } from './fakeShell';
import { analysis, sourceFile } from './records';

interface Flag {
  raised: boolean;
}

export interface LibraryBackend {
  rows: TrackItem[];
  /** Source files on disk, by path. */
  files: Set<string>;
  /** Outputs written, by path. */
  outputs: Set<string>;
  /** Work that started while the analysis flag was raised: "discover <paths>" or "analyze <path>". */
  startedUnderRaisedFlag: string[];
  /** While set, each analysis waits for the test to answer it (`heldAnalyses`). */
  holdAnalyses: boolean;
  heldAnalyses: Array<{ path: string; answer: Deferred<void> }>;
  /** While set, each save waits for the test to answer it (`heldSaves`). */
  holdSaves: boolean;
  heldSaves: Array<Deferred<void>>;
  /** Every state the saved rows took, as track ids. */
  storedHistory: string[][];
}

const CANCELLED = new CommandFailure('Analysis cancelled', 'CancelledByUser');

export function installLibraryBackend(fake: FakeShell, files: string[], rows: TrackItem[] = []): LibraryBackend {
  let flag: Flag = { raised: false };
  const backend: LibraryBackend = {
    rows: structuredClone(rows),
    files: new Set(files),
    outputs: new Set(),
    startedUnderRaisedFlag: [],
    holdAnalyses: false,
    heldAnalyses: [],
    holdSaves: false,
    heldSaves: [],
    storedHistory: [],
  };
  const store = (next: TrackItem[]) => {
    backend.rows = structuredClone(next);
    backend.storedHistory.push(backend.rows.map((track) => track.id));
  };
  const inside = (path: string, input: string) => path === input || path.startsWith(`${input.replace(/\/+$/, '')}/`);
  const planFor = (args: Record<string, unknown>): ProcessingPlan => {
    const source = args.sourceFile as SourceFile;
    const destinationPath = `${String(args.destinationDir)}/${source.fileName}`;
    return {
      sourceFileId: source.id,
      targetLufs: args.targetLufs,
      truePeakCeilingDbtp: args.ceilingDbtp,
      mode: args.mode,
      selectedPath: 'PcmRewrite',
      destinationPath,
      destinationExists: backend.outputs.has(destinationPath),
    } as ProcessingPlan;
  };

  Object.assign(fake.handlers, {
    get_default_output_dir: () => '/out',
    check_encoder_availability: () => ({ ffmpegAvailable: true, ffmpegPath: null, nativeFormats: [], ffmpegFormats: [] }),
    // The disk's word on each source now: a reason about a source that is there goes.
    get_saved_library_session: () =>
      structuredClone(backend.rows).map((track) => {
        if (!backend.files.has(track.source.path)) return { ...track, error: 'File not found on disk', errorKind: 'SourceMissing' };
        const sourceReason = track.errorKind === 'SourceMissing' || track.errorKind === 'SourceUnreadable';
        return sourceReason ? { ...track, error: null, errorKind: null } : track;
      }),
    save_library_session: async (args: Record<string, unknown>) => {
      if (backend.holdSaves) {
        const answer = deferred<void>();
        backend.heldSaves.push(answer);
        await answer.promise;
      }
      store(args.tracks as TrackItem[]);
      return null;
    },
    remove_library_track: (args: Record<string, unknown>) => store(backend.rows.filter((track) => track.id !== args.trackId)),
    clear_library_session: () => store([]),
    cancel_analysis: () => {
      flag.raised = true;
      return null;
    },
    reset_cancel_analysis_flag: () => {
      flag = { raised: false };
      return null;
    },
    discover_files_stream: (args: Record<string, unknown>): DiscoveryResult => {
      const paths = args.paths as string[];
      if (flag.raised) {
        backend.startedUnderRaisedFlag.push(`discover ${paths.join(' ')}`);
        return { succeeded: [], failures: [] };
      }
      const found = [...backend.files].filter((file) => paths.some((input) => inside(file, input)));
      return { succeeded: found.map((path) => sourceFile(path)), failures: [] };
    },
    analyze_track: async (args: Record<string, unknown>): Promise<AnalysisResult> => {
      const path = args.path as string;
      const taken = flag;
      if (taken.raised) backend.startedUnderRaisedFlag.push(`analyze ${path}`);
      if (backend.holdAnalyses) {
        const answer = deferred<void>();
        backend.heldAnalyses.push({ path, answer });
        await answer.promise;
      }
      if (taken.raised) throw CANCELLED;
      return analysis();
    },
    generate_processing_plan: planFor,
    // One look at many paths: a source or an output on disk is a file there.
    look_at_paths: (args: Record<string, unknown>): PathLook[] =>
      (args.paths as string[]).map((path) => {
        const there = backend.files.has(path) || backend.outputs.has(path);
        return there
          ? { path, kind: 'file', sizeBytes: 1000, modifiedTimestampUtc: 1, error: null, errorKind: null }
          : { path, kind: 'missing', sizeBytes: null, modifiedTimestampUtc: null, error: 'File not found on disk', errorKind: 'SourceMissing' };
      }),
    probe_file: (args: Record<string, unknown>): SourceFile => {
      const path = args.path as string;
      if (!backend.files.has(path)) throw new CommandFailure('I/O error: No such file or directory (os error 2)', 'SourceMissing');
      return sourceFile(path);
    },
    start_processing_track: (args: Record<string, unknown>): OutputVerification => {
      const path = (args.plan as ProcessingPlan).destinationPath;
      if (backend.outputs.has(path)) throw new CommandFailure(`Destination file already exists: ${path}`, 'DestinationExists');
      backend.outputs.add(path);
      return { verificationStatus: 'Passed', outputFingerprint: 'o', sourceFingerprint: 'a'.repeat(64) } as OutputVerification;
    },
  });
  return backend;
}

/** Answers every held analysis, and those held later too. */
export function answerAnalyses(backend: LibraryBackend): void {
  backend.holdAnalyses = false;
  backend.heldAnalyses.splice(0).forEach(({ answer }) => answer.resolve());
}
