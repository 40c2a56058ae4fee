import { describe, expect, it } from 'vitest';
import type { TrackItemDto } from '../../bridge/types';
import {
  channelFromDroppedFile,
  channelFromTrack,
  deckBaseGainDb,
  previewGainPlan,
  reconcileChannels,
  resolvePlayback,
  sessionChannels,
  type MixerChannel,
} from './channel';
import { addLibraryTrack, loadDroppedFile, phraseSeek, playingAllState } from './deckList';
import { dbToLinear, faderPositionPercent, faderValueAtPercent, linearToDb, meterPosition } from './levels';
import {
  addToMasterSum,
  decayMeter,
  emptyMasterSum,
  frameSeconds,
  masterLevels,
  measureDeck,
  stepHold,
} from './meter';
import { REST_METER, type MeterState } from './channel';

function track(id: string, path: string, extra: Partial<TrackItemDto> = {}): TrackItemDto {
  const fileName = path.split(/[\\/]/).pop() ?? path;
  return {
    id,
    stage: 'Ready',
    selected: false,
    source: {
      id,
      path,
      fileName,
      fileSizeBytes: 1,
      modifiedTimestampUtc: 0,
      fingerprint: 'f',
      container: 'wav',
      codec: 'pcm',
      durationSeconds: 10,
      sampleRate: 44100,
      channels: 2,
      metadataSummary: { hasCoverArt: false, hasExistingReplayGain: false },
    },
    ...extra,
  };
}

function sine(amplitude: number, length = 512, periodSamples = 32): Float32Array {
  const out = new Float32Array(length);
  for (let i = 0; i < length; i++) out[i] = amplitude * Math.sin((2 * Math.PI * i) / periodSamples);
  return out;
}

describe('level helpers and scales', () => {
  it.each([
    // linear, dB
    [0, -60],
    [0.0001, -60],
    [0.5, -6.0206],
    [1, 0],
    [2, 6.0206],
  ])('linearToDb(%f) = %f', (linear, db) => {
    expect(linearToDb(linear)).toBeCloseTo(db, 3);
  });

  it.each([
    // dB, linear
    [-60, 0],
    [-61, 0],
    [-59.9, 10 ** (-59.9 / 20)],
    [0, 1],
    [-6, 0.501187],
  ])('dbToLinear(%f) = %f', (db, linear) => {
    expect(dbToLinear(db)).toBeCloseTo(linear, 5);
  });

  it.each([
    // dB, meter position
    [-70, 0],
    [-48, 0],
    [-33, 0.175],
    [-18, 0.35],
    [0, 0.35 + (18 / 21) * 0.65],
    [3, 1],
    [9, 1],
  ])('meterPosition(%f) = %f', (db, position) => {
    expect(meterPosition(db)).toBeCloseTo(position, 6);
  });

  it.each([
    // dB, percent from the top
    [6, 6],
    [3, 14],
    [0, 22],
    [-6, 41.7],
    [-12, 50.9],
    [-60, 92],
    [-90, 92],
  ])('fader position of %f dB is %f %%', (db, percent) => {
    expect(faderPositionPercent(db)).toBeCloseTo(percent, 1);
  });

  it.each([
    // percent, dB
    [0, 6],
    [6, 6],
    [21, 0.375],
    [21.2, 0],
    [26, 0],
    [30, -1.16],
    [90.5, -57.68],
    [90.61, -60],
    [100, -60],
  ])('fader value at %f %% is %f dB', (percent, db) => {
    expect(faderValueAtPercent(percent)).toBeCloseTo(db, 1);
  });

  it('the fader snap to unity covers about 21.1 % to 26.1 % and nothing outside', () => {
    expect(faderValueAtPercent(21.05)).not.toBe(0);
    expect(faderValueAtPercent(21.1)).toBe(0);
    expect(faderValueAtPercent(26.1)).toBe(0);
    expect(faderValueAtPercent(26.3)).not.toBe(0);
  });
});

describe('gain preview and gain law', () => {
  it.each([
    // mode, source LUFS, source TP, target, ceiling, applied, limited, LUFS out, TP out, delta
    ['preserve', -16, -2, -12, -1, 1, true, -15, -1, -3],
    ['match', -16, -2, -12, -1, 4, false, -12, -1, 0],
    ['preserve', -16, -6, -12, -1, 4, false, -12, -2, 0],
    ['match', -10, -4, -12, -1, -2, false, -12, -6, 0],
  ] as const)('%s %f LUFS %f dBTP', (mode, lufs, tp, target, ceiling, applied, limited, outLufs, outTp, delta) => {
    const preview = previewGainPlan(lufs, tp, target, ceiling, mode);
    expect(preview.appliedGainDb).toBe(applied);
    expect(preview.headroomLimited).toBe(limited);
    expect(preview.resultingLufs).toBe(outLufs);
    expect(preview.resultingTruePeak).toBe(outTp);
    expect(preview.headroomDeltaDb).toBe(delta);
    expect(preview.desiredGainDb).toBe(target - lufs);
  });

  it('rounds to two decimals', () => {
    expect(previewGainPlan(-14.123, -3.456, -12, -1, 'preserve').appliedGainDb).toBe(2.12);
  });

  it.each([
    // normalized, output path, base gain
    [true, undefined, 1],
    [true, '/out/a.wav', 0],
    [false, undefined, 0],
    [false, '/out/a.wav', 0],
  ])('base gain of a deck normalized=%s output=%s is %f', (normalized, outputPath, base) => {
    const deck: MixerChannel = {
      ...channelFromDroppedFile('/m/a.wav', 1),
      sourceLufs: -16,
      sourceTruePeak: -2,
      normalized,
      outputPath,
    };
    expect(deckBaseGainDb(deck, { targetLufs: -12, ceilingDbtp: -1, mode: 'preserve' })).toBe(base);
  });
});

describe('resolvePlayback', () => {
  it.each([
    // source, output, mode, desktop, resolved, processed, supported
    ['/m/a.wav', '/o/a.flac', 'after', false, '/o/a.flac', true, true],
    ['/m/a.wav', '/o/a.flac', 'before', false, '/m/a.wav', false, true],
    ['/m/a.wav', undefined, 'after', false, '/m/a.wav', false, true],
    ['/m/a.AIFF', undefined, 'before', false, '/m/a.AIFF', false, false],
    ['/m/a.MP3', undefined, 'before', false, '/m/a.MP3', false, true],
    ['/m/noext', undefined, 'before', false, '/m/noext', false, false],
    ['/m/a.ogg', undefined, 'before', false, '/m/a.ogg', false, true],
  ] as const)('%s / %s in %s', (source, output, mode, desktop, resolved, processed, supported) => {
    const target = resolvePlayback(source, output, mode, desktop);
    expect(target).toEqual({
      resolvedPath: resolved,
      playbackUrl: resolved,
      isProcessedOutput: processed,
      isFormatSupported: supported,
    });
  });

  it('converts the resolved path to a URL in desktop mode only', () => {
    const toUrl = (path: string) => `http://127.0.0.1:1/media?path=${encodeURIComponent(path)}`;
    expect(resolvePlayback('/m/a b.wav', undefined, 'before', true, toUrl).playbackUrl).toBe(
      'http://127.0.0.1:1/media?path=%2Fm%2Fa%20b.wav',
    );
    expect(resolvePlayback('/m/a b.wav', undefined, 'before', false, toUrl).playbackUrl).toBe('/m/a b.wav');
  });
});

describe('deck makers', () => {
  it('makes a library deck with its defaults and fallbacks', () => {
    const deck = channelFromTrack(track('t1', '/m/Deep Set.final.wav'), 3);
    expect(deck).toMatchObject({
      id: 'ch-deck-3-t1',
      deckNumber: 3,
      trackId: 't1',
      filePath: '/m/Deep Set.final.wav',
      title: 'Deep Set.final',
      artist: 'Electronic Artist',
      format: 'WAV • 44.1k',
      bpm: 128,
      sourceLufs: -14,
      sourceTruePeak: 0,
      crestFactor: 14,
      coverGradient: 'from-teal-500/40 via-slate-800 to-black',
      normalized: true,
      phraseMode: 'auto',
      isPlaying: false,
      lPeak: -60,
      clipped: false,
      durationSeconds: 10,
      currentTime: 0,
    });
    expect(deck.outputPath).toBeUndefined();
  });

  it('takes tags, analysis and the completed output of a library track', () => {
    const base = track('t2', 'C:\\M\\x.flac');
    const deck = channelFromTrack(
      {
        ...base,
        source: {
          ...base.source,
          container: 'flac',
          sampleRate: 48000,
          metadataSummary: { ...base.source.metadataSummary, title: '  Night ', artist: ' DJ ', bpm: 124 },
        },
        analysis: {
          schemaVersion: '1',
          algorithmId: 'a',
          sourceFingerprint: 'f',
          analyzedTimestampUtc: 0,
          integratedLufs: -9,
          representativeDjLufs: -8.5,
          truePeakDbtp: -7.5,
          isSilentOrInsufficient: false,
          warnings: [],
          analyzerVersion: '1',
        },
        completedOutput: {
          passId: 'p',
          path: 'C:\\out\\x.flac',
          fingerprint: 'o',
          sourceFingerprint: 'f',
          targetLufs: -12,
          ceilingDbtp: -1,
          mode: 'PreserveDynamics',
        },
      },
      9,
    );
    expect(deck).toMatchObject({
      title: 'Night',
      artist: 'DJ',
      bpm: 124,
      format: 'FLAC • 48.0k',
      sourceLufs: -8.5,
      sourceTruePeak: -7.5,
      crestFactor: 2,
      outputPath: 'C:\\out\\x.flac',
      coverGradient: 'from-cyan-500/40 via-purple-900/60 to-slate-900',
    });
  });

  it.each([
    // path, title, format
    ['/m/club mix.mp3', 'club mix', 'MP3'],
    ['C:\\m\\set.v2.flac', 'set.v2', 'FLAC'],
    ['/m/noext', 'noext', 'NOEXT'],
    ['/m/trailing.', 'trailing', 'WAV'],
  ])('makes a dropped-file deck from %s', (path, title, format) => {
    const deck = channelFromDroppedFile(path, 2);
    expect(deck).toMatchObject({
      deckNumber: 2,
      filePath: path,
      title,
      format,
      artist: 'Dropped Audio',
      bpm: 126,
      sourceLufs: -14,
      sourceTruePeak: 0,
      crestFactor: 11,
    });
    expect(deck.trackId).toBeUndefined();
    expect(deck.id).toMatch(/^channel-\d+-\d+$/);
  });

  it('gives every dropped-file deck its own id, even within one millisecond', () => {
    const ids = new Set([1, 2, 3].map(() => channelFromDroppedFile('/a.wav', 1).id));
    expect(ids.size).toBe(3);
  });
});

describe('reconcileChannels', () => {
  const a = track('a', '/m/A.wav');
  const b = track('b', '/m/B.wav');

  it('returns the same list when nothing differs, and an empty list as it is', () => {
    const decks = [channelFromTrack(a, 1), channelFromDroppedFile('/x/drop.wav', 2)];
    expect(reconcileChannels(decks, [a, b])).toBe(decks);
    const empty: MixerChannel[] = [];
    expect(reconcileChannels(empty, [a])).toBe(empty);
  });

  it('removes the deck of a track that left the library and renumbers the rest', () => {
    const dropped = channelFromDroppedFile('/x/drop.wav', 3);
    const decks = [channelFromTrack(a, 1), channelFromTrack(b, 2), dropped];
    const next = reconcileChannels(decks, [b]);
    expect(next.map((d) => [d.id, d.deckNumber])).toEqual([
      ['ch-deck-2-b', 1],
      [dropped.id, 2],
    ]);
  });

  it('with an empty library keeps only dropped-file decks', () => {
    const dropped = channelFromDroppedFile('/x/drop.wav', 2);
    const next = reconcileChannels([channelFromTrack(a, 1), dropped], []);
    expect(next).toEqual([{ ...dropped, deckNumber: 1 }]);
  });

  it('links a dropped deck by its exact path, keeping its id, playback settings, position and gradient', () => {
    const dropped = {
      ...channelFromDroppedFile('/m/a.wav', 2),
      faderDb: -3,
      trimDb: 1.5,
      currentTime: 42,
      normalized: false,
    };
    const library = track('t9', '/m/a.wav', {
      analysis: {
        schemaVersion: '1',
        algorithmId: 'a',
        sourceFingerprint: 'f',
        analyzedTimestampUtc: 0,
        integratedLufs: -11,
        truePeakDbtp: -1.5,
        isSilentOrInsufficient: false,
        warnings: [],
        analyzerVersion: '1',
      },
    });
    const [linked] = reconcileChannels([dropped], [library]);
    expect(linked).toMatchObject({
      id: dropped.id,
      deckNumber: 1,
      trackId: 't9',
      filePath: '/m/a.wav',
      sourceLufs: -11,
      sourceTruePeak: -1.5,
      faderDb: -3,
      trimDb: 1.5,
      currentTime: 42,
      normalized: false,
      coverGradient: dropped.coverGradient,
    });
  });

  it('gives a deck its output once the track completes', () => {
    const deck = channelFromTrack(a, 1);
    const done = {
      ...a,
      completedOutput: {
        passId: 'p',
        path: '/o/A.wav',
        fingerprint: 'o',
        sourceFingerprint: 'f',
        targetLufs: -12,
        ceilingDbtp: -1,
        mode: 'PreserveDynamics' as const,
      },
    };
    expect(reconcileChannels([deck], [done])[0].outputPath).toBe('/o/A.wav');
  });
});

describe('sessionChannels', () => {
  it('stops decks and rests meters but keeps positions and failure statuses', () => {
    const playing: MixerChannel = {
      ...channelFromDroppedFile('/a.wav', 4),
      isPlaying: true,
      lPeak: -3,
      lHold: -2,
      holdTimerL: 1,
      clipped: true,
      currentTime: 12.5,
      audioStatus: 'blocked',
      audioError: 'Click',
    };
    const failed: MixerChannel = {
      ...channelFromDroppedFile('/b.aiff', 7),
      audioStatus: 'unsupported',
      audioError: 'Format',
    };
    const [first, second] = sessionChannels([playing, failed]);
    expect(first).toMatchObject({ ...REST_METER, deckNumber: 1, isPlaying: false, currentTime: 12.5 });
    expect(first.audioStatus).toBe('ready');
    expect(first.audioError).toBeUndefined();
    expect(second).toMatchObject({ deckNumber: 2, audioStatus: 'unsupported', audioError: 'Format' });
  });
});

describe('measuring a deck', () => {
  const raw = { normalized: false, peakCeiling: -1, trimDb: 0, faderDb: 0 };

  function measured(l: Float32Array, r: Float32Array, settings = raw): MeterState {
    const meter = { ...REST_METER };
    measureDeck(meter, l, r, settings, 1 / 60);
    return meter;
  }

  it('reads peak and RMS of known sines', () => {
    const meter = measured(sine(0.5), sine(0.25));
    expect(meter.lPeak).toBeCloseTo(-6.02, 2);
    expect(meter.rPeak).toBeCloseTo(-12.04, 2);
    expect(meter.lRms).toBeCloseTo(-9.03, 2);
    expect(meter.rRms).toBeCloseTo(-15.05, 2);
    expect(meter.lHold).toBe(meter.lPeak);
    expect(meter.holdTimerL).toBe(1.1);
  });

  it('shows a silent right side as the left (mono fallback)', () => {
    const meter = measured(sine(0.5), new Float32Array(512));
    expect(meter.rPeak).toBeCloseTo(meter.lPeak, 6);
    expect(meter.rRms).toBeCloseTo(meter.lRms, 6);
  });

  it('caps a normalized deck at ceiling + fader, and keeps RMS at peak - 1.5 dB at most', () => {
    const meter = measured(sine(1), sine(1), { normalized: true, peakCeiling: -1, trimDb: 0, faderDb: -6 });
    expect(meter.lPeak).toBe(-7);
    expect(meter.lRms).toBe(-8.5);
    expect(measured(sine(1), sine(1)).lPeak).toBeCloseTo(0, 6);
  });

  it.each([
    // sine amplitude, trim dB, fader dB, shown peak dB, clip latched
    [1, 0, 0, -1, false],
    [1, 2, -6, -5, false],
    [0.5, 6, 0, -6.02, false],
    [1.4, 6, 0, 2.92, true],
    [1.4, 6, -4, 1, true],
  ])('a normalized deck measuring a sine of %d with trim %d and fader %d shows %d dB', (amplitude, trimDb, faderDb, peak, clipped) => {
    const meter = measured(sine(amplitude), sine(amplitude), { normalized: true, peakCeiling: -1, trimDb, faderDb });
    expect(meter.lPeak).toBeCloseTo(peak, 2);
    expect(meter.clipped).toBe(clipped);
  });

  it.each([
    // description, left samples, RMS floor/limit
    ['square wave: RMS equals peak, shown 1.5 dB under it', new Float32Array(512).fill(0.5), -6.02 - 1.5],
    ['near silence: never below -60', new Float32Array(512).fill(0.00005), -60],
  ])('%s', (_name, samples, rms) => {
    expect(measured(samples, samples).lRms).toBeCloseTo(rms, 2);
  });

  it('latches the clip flag above 0 dB and keeps it', () => {
    const meter = { ...REST_METER };
    measureDeck(meter, sine(1.2), sine(0.1), raw, 1 / 60);
    expect(meter.clipped).toBe(true);
    measureDeck(meter, sine(0.1), sine(0.1), raw, 1 / 60);
    expect(meter.clipped).toBe(true);
  });
});

describe('ballistics', () => {
  function framesToFloor(start: Partial<MeterState>, field: keyof MeterState): number {
    const meter: MeterState = { ...REST_METER, ...start };
    for (let frame = 1; frame < 200; frame++) {
      decayMeter(meter, false, 1 / 60);
      if (meter[field] === -60) return frame / 60;
    }
    return Infinity;
  }

  it.each([
    // field, seconds from 0 dB to the floor
    ['lPeak', 0.41],
    ['lRms', 0.49],
    ['lHold', 0.67],
  ] as const)('%s falls from 0 dB to the floor after about %f s', (field, seconds) => {
    expect(framesToFloor({ [field]: 0 }, field)).toBeCloseTo(seconds, 1);
  });

  it('keeps a hold for its hold time, then lets it fall', () => {
    const out = { hold: 0, timer: 0 };
    stepHold(-3, -60, 0, 1.1, 1 / 60, out);
    expect(out).toEqual({ hold: -3, timer: 1.1 });
    let hold = out.hold;
    let timer = out.timer;
    let frames = 0;
    while (timer > 0) {
      stepHold(-20, hold, timer, 1.1, 0.25, out);
      ({ hold, timer } = out);
      frames++;
      if (timer > 0) expect(hold).toBe(-3);
    }
    expect(frames).toBe(5);
    stepHold(-20, hold, timer, 1.1, 0.1, out);
    expect(out.hold).toBeLessThan(-3);
  });

  it('keeps hold timers and clip flags while playing and clears them when stopped', () => {
    const meter: MeterState = { ...REST_METER, lHold: -2, holdTimerL: 1, clipped: true };
    decayMeter(meter, true, 0.1);
    expect(meter).toMatchObject({ lHold: -2, clipped: true });
    expect(meter.holdTimerL).toBeCloseTo(0.9, 6);
    decayMeter(meter, false, 0.1);
    expect(meter).toMatchObject({ holdTimerL: 0, clipped: false });
    expect(meter.lHold).toBeLessThan(-2);
  });

  it.each([
    // now, previous, dt
    [1016.67, 1000, 0.01667],
    [5000, 1000, 0.1],
    [1000, 1000, 0],
    [900, 1000, 0],
  ])('dt from %f ms after %f ms is %f s', (now, previous, dt) => {
    expect(frameSeconds(now, previous)).toBeCloseTo(dt, 4);
  });
});

describe('master sum', () => {
  it.each([
    // deck peaks, expected master peak
    [[-6, -6], -2.99],
    [[-6], -6],
    [[], -60],
    [[-60, -60], -60],
  ])('decks at %j sum to %f dB', (peaks, master) => {
    const sum = emptyMasterSum();
    for (const peak of peaks) addToMasterSum(sum, { ...REST_METER, lPeak: peak, rPeak: peak, lRms: peak, rRms: peak });
    const levels = masterLevels(sum);
    expect(levels.lPeak).toBeCloseTo(master, 2);
    if (peaks.length > 0) expect(levels.lRms).toBeCloseTo(peaks[0], 2);
  });
});

describe('loading and adding decks', () => {
  const paths = Array.from({ length: 9 }, (_, i) => `/m/t${i + 1}.wav`);

  it('fills up to 8 decks, then reports full with the deck count', () => {
    let decks: MixerChannel[] = [];
    for (const path of paths.slice(0, 8)) decks = loadDroppedFile(decks, undefined, path, []).channels;
    expect(decks.map((d) => d.deckNumber)).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
    const ninth = loadDroppedFile(decks, undefined, paths[8], []);
    expect(ninth.result).toEqual({ status: 'full', deckNumber: 8 });
    expect(ninth.channels).toBe(decks);
    expect(addLibraryTrack(decks, track('z', '/m/z.wav')).added).toBeUndefined();
  });

  it('reports a duplicate by its exact path and changes nothing; a name differing in case is another file', () => {
    const first = loadDroppedFile([], undefined, '/m/Song.wav', []).channels;
    const second = loadDroppedFile(first, undefined, '/m/other.wav', []).channels;
    const again = loadDroppedFile(second, undefined, '/m/Song.wav', []);
    expect(again.result).toEqual({ status: 'duplicate', deckNumber: 1, channelId: second[0].id });
    expect(again.channels).toBe(second);
    const ontoDeck2 = loadDroppedFile(second, 2, '/m/Song.wav', []);
    expect(ontoDeck2.result.status).toBe('duplicate');
    expect(loadDroppedFile(second, undefined, '/m/song.wav', []).result.status).toBe('loaded');
  });

  it('replaces a deck with a fresh one, also with its own file, even when full', () => {
    let decks: MixerChannel[] = [];
    for (const path of paths.slice(0, 8)) decks = loadDroppedFile(decks, undefined, path, []).channels;
    decks = decks.map((d) => (d.deckNumber === 2 ? { ...d, currentTime: 30, faderDb: -4 } : d));
    const own = loadDroppedFile(decks, 2, paths[1], []);
    expect(own.result.status).toBe('loaded');
    expect(own.channels[1]).toMatchObject({ deckNumber: 2, currentTime: 0, faderDb: 0 });
    expect(own.channels[1].id).not.toBe(decks[1].id);
    const other = loadDroppedFile(decks, 2, paths[8], []);
    expect(other.result).toMatchObject({ status: 'loaded', deckNumber: 2 });
    expect(other.channels.map((d) => d.filePath)).toEqual([paths[0], paths[8], ...paths.slice(2, 8)]);
  });

  it('links a loaded file to its library track at once', () => {
    const { channels, result } = loadDroppedFile([], undefined, '/m/a.wav', [track('lib', '/m/a.wav')]);
    expect(result).toEqual({ status: 'loaded', deckNumber: 1, channelId: channels[0].id });
    expect(channels[0].trackId).toBe('lib');
    expect(channels[0].id).toMatch(/^channel-/);
  });

  it('adds a library track once', () => {
    const t = track('t', '/m/t.wav');
    const { channels, added } = addLibraryTrack([], t);
    expect(added?.id).toBe('ch-deck-1-t');
    const again = addLibraryTrack(channels, t);
    expect(again.added).toBeUndefined();
    expect(again.channels).toBe(channels);
    const byPath = addLibraryTrack(loadDroppedFile([], undefined, '/m/t.wav', []).channels, t);
    expect(byPath.added).toBeUndefined();
  });
});

describe('play-all state and phrases', () => {
  const deck = (isPlaying: boolean) => ({ ...channelFromDroppedFile('/a.wav', 1), isPlaying });
  it.each([
    // playing flags, current, expected
    [[], true, false],
    [[false, false], true, false],
    [[true, true], false, true],
    [[true, false], true, true],
    [[true, false], false, false],
  ])('decks %j with play-all %s give %s', (flags, current, expected) => {
    expect(playingAllState(flags.map(deck), current)).toBe(expected);
  });

  it.each([
    // phrase, duration, position, seek
    ['drop', 300, 0, 180],
    ['drop', 300, 183.9, undefined],
    ['drop', 300, 184.1, 180],
    ['break', 100, 10, 35],
    ['intro', 100, 4.1, 0.05],
    ['intro', 100, 4, undefined],
    ['auto', 300, 250, undefined],
    ['drop', Infinity, 0, undefined],
  ])('%s over %f s at %f s seeks to %s', (phrase, duration, position, seek) => {
    expect(phraseSeek(phrase, duration, position)).toBe(seek);
  });
});
