// The stand-in back end's own thread: it answers the page's command messages the way the desktop
// back end does from its own process, so its work (reading messages, making replies, timing the
// analyses) does not run on the page's thread. backend.ts carries the messages.
import type { AnalysisResult, ProcessingPlan, SourceFile, TrackItemDto } from '../../src/bridge/types';
import { createLongTexts, REPLY_PIECE_PREFIX, REQUEST_PIECE_PREFIX } from '../longTexts';
import { generateTracks } from '../tracks';

export interface BackendOptions {
  trackCount: number;
  /** What `get_saved_library_session` answers: the generated library, or nothing. */
  restore: boolean;
  /** How long the back end takes over one `analyze_track` call. */
  analysisMs: number;
  /** How long discovery probes the whole folder (progress goes out every 100 ms meanwhile). */
  probeMs: number;
  /** How long the restore takes before it answers. */
  restoreMs: number;
}

/** Page to back end. */
export type ToBackend =
  | { kind: 'start'; options: BackendOptions }
  | { kind: 'message'; id: number; text: string }
  | { kind: 'check' };

export interface SaveRecord {
  sentAt: number;
  answeredAt?: number;
  chars: number;
}

export interface BackendCounts {
  analysed: number;
  planned: number;
  lastPlanAt: number;
  restoreAnswered: boolean;
}

export interface SavedListCheck {
  savedTracks: number;
  inOrder: boolean;
  unsettled: number;
}

/** Back end to page. */
export type FromBackend =
  | { kind: 'ready'; ids: string[] }
  | { kind: 'reply'; id: number; envelope: string }
  | { kind: 'deliver'; channel: number; message: unknown }
  | { kind: 'state'; counts: BackendCounts; saves: SaveRecord[] }
  | { kind: 'checked'; check: SavedListCheck };

const PROGRESS_INTERVAL_MS = 100;

const DEFAULT_ANALYSIS: AnalysisResult = {
  schemaVersion: '1.0.0',
  algorithmId: 'itu-r-bs1770-4-dj-v1',
  sourceFingerprint: '',
  analyzedTimestampUtc: 1,
  integratedLufs: -15,
  shortTermMaxLufs: -10,
  shortTermPercentileLufs: -14,
  representativeDjLufs: -14,
  samplePeakDbfs: -1.4,
  truePeakDbtp: -1,
  isSilentOrInsufficient: false,
  warnings: [],
  analyzerVersion: '1.4.1',
};

function planFor(args: Record<string, unknown>): ProcessingPlan {
  const source = args.sourceFile as SourceFile;
  const analysis = args.analysis as AnalysisResult;
  const target = args.targetLufs as number;
  const ceiling = args.ceilingDbtp as number;
  const requested = target - (analysis.representativeDjLufs ?? target);
  const headroom = ceiling - (analysis.truePeakDbtp ?? ceiling);
  const applied = Math.min(requested, headroom);
  return {
    sourceFileId: source.id,
    targetLufs: target,
    truePeakCeilingDbtp: ceiling,
    mode: args.mode as ProcessingPlan['mode'],
    requestedGainDb: requested,
    gainAchievableWithoutLimitingDb: headroom,
    appliedGainDb: applied,
    shortfallDb: Math.max(0, requested - applied),
    selectedPath: 'PcmRewrite',
    reEncodingRequired: false,
    destinationPath: `${args.destinationDir as string}/${source.fileName}`,
    predictedOutputTruePeakDbtp: (analysis.truePeakDbtp ?? 0) + applied,
    warnings: [],
    neutralizeReplaygain: args.neutralizeReplayGain as boolean,
    allowFrameGain: args.allowFrameGain as boolean,
  };
}

// How many plans the back end sends in one piece.
const PLAN_PIECE = 200;

const ok = (value: unknown) => `{"ok":true,"value":${value === undefined ? 'null' : JSON.stringify(value)}}`;
const post = (message: FromBackend) => postMessage(message);

function start(options: BackendOptions) {
  const library = generateTracks(options.trackCount);
  const sources = library.map(({ source }) => ({ ...source, cachedAnalysis: null }));
  const analyses = new Map(library.map((track) => [track.source.path, ok(track.analysis ?? DEFAULT_ANALYSIS)]));
  const savedReply = ok(options.restore ? (library satisfies TrackItemDto[]) : []);
  const discoveryReply = ok({ succeeded: sources, failures: [] });
  const saves: SaveRecord[] = [];
  let lastSaveText = '';
  const counts: BackendCounts = { analysed: 0, planned: 0, lastPlanAt: 0, restoreAnswered: false };

  // As the shell does, long replies are held and taken in pieces, and long messages come in pieces.
  const longTexts = createLongTexts();
  const reply = (id: number, ms: number, envelope: () => string) =>
    setTimeout(() => post({ kind: 'reply', id, envelope: longTexts.hold(envelope()) }), ms);

  function discover(id: number, args: Record<string, unknown>) {
    const channel = (args.onProgress as { __channel__: number }).__channel__;
    const requestId = args.requestId as string;
    const total = sources.length;
    const started = performance.now();
    const tick = () => {
      const completed = Math.min(total, Math.floor(((performance.now() - started) / options.probeMs) * total));
      const currentFile = completed > 0 ? sources[completed - 1].fileName : null;
      post({ kind: 'deliver', channel, message: { requestId, phase: 'reading', completed, total, currentFile } });
      if (completed < total) setTimeout(tick, PROGRESS_INTERVAL_MS);
      else reply(id, 0, () => discoveryReply);
    };
    post({ kind: 'deliver', channel, message: { requestId, phase: 'scanning', completed: 0, total: null, currentFile: null } });
    setTimeout(tick, PROGRESS_INTERVAL_MS);
  }

  function answer(id: number, name: string, args: Record<string, unknown>) {
    switch (name) {
      case 'get_saved_library_session':
        return reply(id, options.restoreMs, () => {
          counts.restoreAnswered = true;
          return savedReply;
        });
      case 'discover_files_stream':
        return discover(id, args);
      case 'analyze_track':
        return reply(id, options.analysisMs, () => {
          counts.analysed += 1;
          return analyses.get(args.path as string) ?? ok(DEFAULT_ANALYSIS);
        });
      case 'generate_processing_plan':
        return reply(id, 0, () => {
          counts.planned += 1;
          counts.lastPlanAt = performance.now();
          return ok(planFor(args));
        });
      case 'generate_processing_plans': {
        // The plans in pieces on the channel, before the reply, as the back end sends them.
        const channel = (args.onPlans as { __channel__: number }).__channel__;
        const tracks = args.tracks as Array<Record<string, unknown>>;
        return reply(id, 0, () => {
          for (let offset = 0; offset < tracks.length; offset += PLAN_PIECE) {
            const answers = tracks.slice(offset, offset + PLAN_PIECE).map((track) => ({ plan: planFor({ ...args, ...track }), error: null }));
            post({ kind: 'deliver', channel, message: { offset, answers } });
          }
          counts.planned += tracks.length;
          counts.lastPlanAt = performance.now();
          return ok(tracks.length);
        });
      }
      case 'look_at_paths':
        return reply(id, 0, () =>
          ok((args.paths as string[]).map((path) => ({ path, kind: 'file', sizeBytes: 1000, modifiedTimestampUtc: 1, error: null, errorKind: null }))),
        );
      case 'get_default_output_dir':
        return reply(id, 0, () => ok('/home/dj/Music/Corvantis_Normalized'));
      case 'check_encoder_availability':
        return reply(id, 0, () => ok({ ffmpegAvailable: true, ffmpegPath: '/usr/bin/ffmpeg', nativeFormats: ['wav'], ffmpegFormats: ['flac', 'mp3'] }));
      case 'get_waveform': {
        const bins = Array.from({ length: 200 }, (_, i) => [[-Math.abs(Math.sin(i / 9)), Math.abs(Math.sin(i / 9))], [-Math.abs(Math.cos(i / 9)), Math.abs(Math.cos(i / 9))]]);
        return reply(id, 5, () => ok({ schemaVersion: 1, fingerprint: args.fingerprint, sampleRate: 44100, channels: 2, decodedFrames: 88200, framesPerBin: 441, bins }));
      }
      default:
        return reply(id, 0, () => ok(null));
    }
  }

  // A long message comes in pieces, as the shell's bridge posts it: each piece but the last
  // is taken with an empty answer; the last completes the message, which is then read whole.
  function onMessage(id: number, text: string) {
    if (!text.startsWith(REQUEST_PIECE_PREFIX)) return onWholeMessage(id, text);
    const whole = longTexts.join(text);
    if (whole === null) reply(id, 0, () => ok(null));
    else onWholeMessage(id, whole);
  }

  function onWholeMessage(id: number, text: string) {
    if (text.startsWith(REPLY_PIECE_PREFIX)) {
      post({ kind: 'reply', id, envelope: longTexts.piece(text) });
      return;
    }
    if (text.startsWith('{"kind":"invoke","name":"save_library_session"')) {
      // Kept whole; the check at the end reads the last one.
      const record: SaveRecord = { sentAt: performance.now(), chars: text.length };
      saves.push(record);
      lastSaveText = text;
      reply(id, Math.round(text.length / 100_000), () => {
        record.answeredAt = performance.now();
        return ok(null);
      });
      return;
    }
    const message = JSON.parse(text) as { kind: string; name?: string; args?: Record<string, unknown> };
    if (message.kind !== 'invoke' || typeof message.name !== 'string') {
      reply(id, 0, () => ok(null));
      return;
    }
    answer(id, message.name, message.args ?? {});
  }

  function check(): SavedListCheck {
    const saved = (JSON.parse(lastSaveText || '{"args":{"tracks":[]}}') as { args: { tracks: TrackItemDto[] } }).args.tracks;
    return {
      savedTracks: saved.length,
      inOrder: saved.length === library.length && saved.every((track, i) => track.id === library[i].id),
      unsettled: saved.filter((track) => track.stage === 'Queued' || track.stage === 'Analyzing').length,
    };
  }

  // The page reads the counts every few milliseconds while it waits; they go out on a timer.
  setInterval(() => post({ kind: 'state', counts, saves }), 20);
  post({ kind: 'ready', ids: library.map((track) => track.id) });
  return { onMessage, check };
}

let backend: ReturnType<typeof start> | null = null;
self.onmessage = (event: MessageEvent<ToBackend>) => {
  const data = event.data;
  if (data.kind === 'start') backend = start(data.options);
  else if (data.kind === 'message') backend?.onMessage(data.id, data.text);
  else if (data.kind === 'check' && backend) post({ kind: 'checked', check: backend.check() });
};
