// A deck's audio status and its message, as a pure function of what the deck is asked to do and
// what its audio does.
import type { AudioStatus, MixerChannel } from './channel';

export const UNSUPPORTED_TEXT =
  'Format preview is not supported natively in WebView; DSP analysis & batch processing are unaffected.';
export const DECODER_TEXT = 'Audio container not supported by system WebView decoder';
export const LOAD_FAILED_TEXT = 'Failed to load local audio stream';
export const NO_DECODER_TEXT = 'Audio decoder unavailable in WebView';
export const BLOCKED_TEXT = 'Click Play All or anywhere in mixer to start audio preview.';

/** What the deck is asked to do. */
export interface DeckAsked {
  /** Its file's type is one the media element previews. */
  supported: boolean;
  /** No URL can be made for its file. */
  urlFailed: boolean;
  /** It plays, is not muted, and no other deck is cued. */
  audible: boolean;
}

/** What the deck's audio does; absent while it has none. */
export interface DeckDoes {
  /** Its element reported an error, it stalled for good, or its graph could not be built. */
  failed: boolean;
  /** Why it failed, when the element said. */
  errorMessage: string | undefined;
  /** The platform refused its last play request. */
  blocked: boolean;
  /** Its element plays and is ready. */
  sounding: boolean;
  /** Its levels were measured in this frame. */
  measured: boolean;
}

/** A record to fill with what a deck's audio does (the status rules' callers reuse one). */
export function emptyDeckDoes(): DeckDoes {
  return { failed: false, errorMessage: undefined, blocked: false, sounding: false, measured: false };
}

export interface DeckStatus {
  readonly status: AudioStatus;
  readonly message: string | undefined;
}

const READY: DeckStatus = { status: 'ready', message: undefined };
const PLAYING: DeckStatus = { status: 'playing', message: undefined };
const BLOCKED: DeckStatus = { status: 'blocked', message: BLOCKED_TEXT };
const UNSUPPORTED: DeckStatus = { status: 'unsupported', message: UNSUPPORTED_TEXT };
/** The error statuses by message, made once each (the frame loop asks for a failed deck's status in every frame). */
const ERRORS = new Map<string, DeckStatus>();

function failure(message: string): DeckStatus {
  let status = ERRORS.get(message);
  if (!status) {
    status = { status: 'error', message };
    ERRORS.set(message, status);
  }
  return status;
}

export function deckStatus(asked: DeckAsked, does: DeckDoes | undefined): DeckStatus {
  if (!asked.supported) return UNSUPPORTED;
  if (asked.urlFailed) return failure(LOAD_FAILED_TEXT);
  if (!does) return READY;
  if (does.failed) return failure(does.errorMessage ?? NO_DECODER_TEXT);
  if (does.measured) return PLAYING;
  if (does.blocked && asked.audible) return BLOCKED;
  return does.sounding ? PLAYING : READY;
}

/** Writes the status into the deck record; true when it changed. */
export function writeDeckStatus(channel: MixerChannel, asked: DeckAsked, does: DeckDoes | undefined): boolean {
  const { status, message } = deckStatus(asked, does);
  if ((channel.audioStatus ?? 'ready') === status && channel.audioError === message) return false;
  channel.audioStatus = status;
  channel.audioError = message;
  return true;
}
