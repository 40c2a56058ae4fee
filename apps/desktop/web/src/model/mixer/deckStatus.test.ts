import { describe, expect, it } from 'vitest';
import {
  BLOCKED_TEXT,
  DECODER_TEXT,
  LOAD_FAILED_TEXT,
  NO_DECODER_TEXT,
  UNSUPPORTED_TEXT,
  deckStatus,
  emptyDeckDoes,
  type DeckAsked,
  type DeckDoes,
} from './deckStatus';

const ASKED: DeckAsked = { supported: true, urlFailed: false, audible: true };
const DOES: DeckDoes = emptyDeckDoes();

describe('a deck status', () => {
  it.each([
    // case, what the deck is asked, what its audio does (null: no audio), status, message
    ['an AIFF file, even with failed audio', { supported: false }, { failed: true }, 'unsupported', UNSUPPORTED_TEXT],
    ['no URL for its file', { urlFailed: true }, null, 'error', LOAD_FAILED_TEXT],
    ['no audio yet', {}, null, 'ready', undefined],
    ['a decoder error', {}, { failed: true, errorMessage: DECODER_TEXT }, 'error', DECODER_TEXT],
    ['a graph that could not be built', {}, { failed: true }, 'error', NO_DECODER_TEXT],
    ['a refused play while audible', {}, { blocked: true, sounding: true }, 'blocked', BLOCKED_TEXT],
    ['a refused play, then paused by mute', { audible: false }, { blocked: true }, 'ready', undefined],
    ['measured in this frame, though its last play was refused', {}, { blocked: true, measured: true }, 'playing', undefined],
    ['an element that plays and is ready', {}, { sounding: true }, 'playing', undefined],
    ['an element still loading', {}, {}, 'ready', undefined],
  ])('%s', (_case, asked, does, status, message) => {
    expect(deckStatus({ ...ASKED, ...asked }, does ? { ...DOES, ...does } : undefined)).toEqual({ status, message });
  });
});
