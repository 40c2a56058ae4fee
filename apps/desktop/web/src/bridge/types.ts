// The records that cross the boundary with the back end, in their JSON forms.

export type ProcessingMode = 'PreserveDynamics' | 'MatchTarget';
export type ProcessingPath = 'PcmRewrite' | 'LosslessReencode' | 'LossyFrameGain' | 'LossyReencode';
export type CheckStatus = 'Passed' | 'PassedWithWarnings' | 'Failed' | 'NotChecked';
export type VerificationStatus = 'Passed' | 'PassedWithWarnings' | 'Failed';
export type TrackStage =
  | 'Queued'
  | 'Analyzing'
  | 'Ready'
  | 'Processing'
  | 'Completed'
  | 'CompletedWithWarnings'
  | 'Failed'
  | 'Cancelled';

/**
 * What a failure the page keeps on a track stands for (the back end names it on every failed
 * reply; "Silent" is the page's own). The page decides by the kind, never by the text.
 */
export type ErrorKind =
  | 'SourceMissing'
  | 'SourceUnreadable'
  | 'NameNotUtf8'
  | 'DestinationExists'
  | 'CancelledByUser'
  | 'CancelledByClose'
  | 'AnalysisFailed'
  | 'ProcessingFailed'
  | 'Silent'
  | 'Other';

export interface MetadataSummary {
  title?: string | null;
  artist?: string | null;
  album?: string | null;
  albumArtist?: string | null;
  genre?: string | null;
  year?: number | null;
  trackNumber?: number | null;
  totalTracks?: number | null;
  discNumber?: number | null;
  comment?: string | null;
  key?: string | null;
  bpm?: number | null;
  hasCoverArt: boolean;
  artworkHash?: string | null;
  hasExistingReplayGain: boolean;
}

export interface AnalysisResult {
  schemaVersion: string;
  algorithmId: string;
  sourceFingerprint: string;
  analyzedTimestampUtc: number;
  integratedLufs?: number | null;
  shortTermMaxLufs?: number | null;
  shortTermPercentileLufs?: number | null;
  representativeDjLufs?: number | null;
  samplePeakDbfs?: number | null;
  truePeakDbtp?: number | null;
  isSilentOrInsufficient: boolean;
  warnings: string[];
  analyzerVersion: string;
  /** The 90th percentile of every short-term value, present only when none is above -36 LUFS. */
  shortTermPercentileUnflooredLufs?: number | null;
}

export interface SourceFile {
  id: string;
  path: string;
  fileName: string;
  fileSizeBytes: number;
  modifiedTimestampUtc: number;
  fingerprint: string;
  container: string;
  codec: string;
  durationSeconds: number;
  sampleRate: number;
  channels: number;
  bitDepth?: number | null;
  bitrateBps?: number | null;
  metadataSummary: MetadataSummary;
  cachedAnalysis?: AnalysisResult | null;
}

export interface ProcessingPlan {
  sourceFileId: string;
  targetLufs: number;
  truePeakCeilingDbtp: number;
  mode: ProcessingMode;
  requestedGainDb: number;
  gainAchievableWithoutLimitingDb: number;
  appliedGainDb: number;
  shortfallDb: number;
  selectedPath: ProcessingPath;
  reEncodingRequired: boolean;
  destinationPath: string;
  predictedOutputTruePeakDbtp: number;
  warnings: string[];
  /** Spelled this way in the plan record; the plan command's argument is `neutralizeReplayGain`. */
  neutralizeReplaygain: boolean;
  allowFrameGain: boolean;
  /**
   * Set by the plan command: a file was at `destinationPath` when the plan was made, so the
   * processing command would refuse to write it. Not part of the record the back end reads.
   */
  destinationExists?: boolean;
}

export interface OutputVerification {
  sourceFingerprint: string;
  outputFingerprint: string;
  actualProcessingMethod: string;
  outputIntegratedLufs?: number | null;
  outputRepresentativeDjLufs?: number | null;
  outputSamplePeakDbfs?: number | null;
  outputTruePeakDbtp?: number | null;
  targetDifferenceDb?: number | null;
  peakCeilingCompliant: boolean;
  metadataVerified: boolean;
  sampleDurationSource: number;
  sampleDurationOutput: number;
  sampleAlignmentMatch: boolean;
  outputDecodable: CheckStatus;
  frameCountMatch: CheckStatus;
  metadataPreservation: CheckStatus;
  timingAlignment: CheckStatus;
  truePeakCompliant: CheckStatus;
  targetDeviationCompliant: CheckStatus;
  verificationStatus: VerificationStatus;
  warnings: string[];
  engineVersion: string;
}

export interface CompletedOutputDto {
  passId: string;
  path: string;
  fingerprint: string;
  sourceFingerprint: string;
  targetLufs: number;
  ceilingDbtp: number;
  mode: ProcessingMode;
}

export interface TrackItemDto {
  id: string;
  source: SourceFile;
  analysis?: AnalysisResult | null;
  plan?: ProcessingPlan | null;
  planRevision?: number | null;
  verification?: OutputVerification | null;
  stage: TrackStage;
  error?: string | null;
  /** The kind of `error`; absent or null when there is none. */
  errorKind?: ErrorKind | null;
  selected: boolean;
  completedOutput?: CompletedOutputDto | null;
}

export interface DiscoveryFailure {
  path: string;
  fileName: string;
  error: string;
  kind?: ErrorKind | null;
}

export interface DiscoveryResult {
  succeeded: SourceFile[];
  failures: DiscoveryFailure[];
}

export type ImportPhase = 'scanning' | 'reading';

export interface ImportProgress {
  requestId: string;
  phase: ImportPhase;
  completed: number;
  total: number | null;
  currentFile: string | null;
}

export interface EncoderCapabilities {
  ffmpegAvailable: boolean;
  ffmpegPath: string | null;
  nativeFormats: string[];
  ffmpegFormats: string[];
}

/** What a look at a path found there (links followed). */
export type PathKind = 'file' | 'folder' | 'other' | 'missing' | 'unreadable' | 'notAnswering';

/** One path's answer of `look_at_paths`, in the terms a track's source keeps. */
export interface PathLook {
  path: string;
  kind: PathKind;
  /** Something was found there: its size and last modification (whole seconds since 1970). */
  sizeBytes: number | null;
  modifiedTimestampUtc: number | null;
  /** Missing, unreadable, not answering: the reason a source there would carry. */
  error: string | null;
  errorKind: ErrorKind | null;
}

/** The settings a plan is made with (the plan commands' arguments besides the track). */
export interface PlanSettingsValues {
  targetLufs: number;
  ceilingDbtp: number;
  mode: ProcessingMode;
  destinationDir: string;
  allowFrameGain: boolean;
  neutralizeReplayGain: boolean;
}

/** One track to plan in `generate_processing_plans`. */
export interface PlanRequest {
  sourceFile: SourceFile;
  analysis: AnalysisResult;
}

/** One track's answer of `generate_processing_plans`: its plan, or why none could be made. */
export interface PlanRequestAnswer {
  plan: ProcessingPlan | null;
  error: string | null;
}

/** A piece of the answers, as the channel brings it: `answers[i]` is for track `offset + i`. */
export interface PlanAnswersPiece {
  offset: number;
  answers: PlanRequestAnswer[];
}
