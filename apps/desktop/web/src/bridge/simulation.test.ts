import { afterEach, describe, expect, it, vi } from 'vitest';
import { analysis, sourceFile, track } from '../test/records';
import * as commands from './commands';
import { isDesktopShell } from './env';
import { STORAGE_KEYS } from './storage';
import type { ImportProgress, ProcessingMode, ProcessingPath } from './types';

describe('browser simulation', () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it('is not in desktop mode', () => {
    expect(isDesktopShell).toBe(false);
  });

  it.each<[string, ProcessingMode, boolean, boolean, ProcessingPath, string[]]>([
    // container, mode, allowFrameGain, neutralizeReplayGain, path, warnings after the demo one
    ['mp3', 'PreserveDynamics', true, true, 'LossyFrameGain', []],
    ['MP3', 'PreserveDynamics', true, false, 'LossyFrameGain', []],
    ['mp3', 'MatchTarget', true, true, 'LossyReencode', []],
    ['mp3', 'PreserveDynamics', false, true, 'LossyReencode', []],
    ['flac', 'PreserveDynamics', true, true, 'LosslessReencode', []],
    ['wav', 'MatchTarget', true, true, 'PcmRewrite', []],
    ['aiff', 'PreserveDynamics', true, true, 'PcmRewrite', []],
    ['aif', 'PreserveDynamics', true, true, 'PcmRewrite', []],
    ['m4a', 'PreserveDynamics', true, true, 'LossyReencode', []],
  ])('plans %s in %s (frame gain %s, neutralise %s) as %s', async (container, mode, allow, neutralize, path, extra) => {
    const source = sourceFile('/music/track.x', container);
    const plan = await commands.generateProcessingPlan(source, analysis(), -12, -1, mode, '/out', allow, neutralize);
    expect(plan.selectedPath).toBe(path);
    expect(plan.reEncodingRequired).toBe(path === 'LosslessReencode' || path === 'LossyReencode');
    expect(plan.warnings).toEqual(['DEMO_MODE: SIMULATED_PLAN', ...extra]);
    expect(plan.neutralizeReplaygain).toBe(neutralize);
    expect(plan.allowFrameGain).toBe(allow);
    expect(plan.destinationPath).toBe('/out/track.x');
  });

  it.each([
    // mode, loudness, true peak: requested, achievable, applied, shortfall, predicted peak
    { mode: 'PreserveDynamics', dj: -14, tp: -0.5, gains: [2, -0.5, -0.5, 2.5], predicted: -1 },
    { mode: 'MatchTarget', dj: -14, tp: -0.5, gains: [2, -0.5, 2, 0], predicted: 1.5 },
    { mode: 'PreserveDynamics', dj: -20, tp: -10, gains: [8, 8, 8, 0], predicted: -2 },
  ] as const)('computes the gains in $mode from $dj LUFS and $tp dBTP', async ({ mode, dj, tp, gains, predicted }) => {
    const plan = await commands.generateProcessingPlan(
      sourceFile('C:\\Music\\a.wav'),
      analysis({ representativeDjLufs: dj, truePeakDbtp: tp }),
      -12,
      -1,
      mode,
      'D:\\Out\\',
    );
    expect([plan.requestedGainDb, plan.gainAchievableWithoutLimitingDb, plan.appliedGainDb, plan.shortfallDb]).toEqual(gains);
    expect(plan.predictedOutputTruePeakDbtp).toBeCloseTo(predicted, 10);
    expect(plan.destinationPath).toBe('D:\\Out\\a.wav');
  });

  it('falls back to integrated loudness, then -70, and to a 0 dBTP peak', async () => {
    const integrated = await commands.generateProcessingPlan(
      sourceFile('/a.wav'),
      analysis({ representativeDjLufs: null, integratedLufs: -18, truePeakDbtp: null }),
      -12, -1, 'MatchTarget', '/o',
    );
    expect(integrated.requestedGainDb).toBe(6);
    expect(integrated.predictedOutputTruePeakDbtp).toBe(6);
    const none = await commands.generateProcessingPlan(
      sourceFile('/a.wav'),
      analysis({ representativeDjLufs: null, integratedLufs: null }),
      -12, -1, 'MatchTarget', '/o',
    );
    expect(none.requestedGainDb).toBe(58);
  });

  it('refuses to plan a silent track', async () => {
    await expect(
      commands.generateProcessingPlan(sourceFile('/a.wav'), analysis({ isSilentOrInsufficient: true }), -12, -1, 'PreserveDynamics', '/o'),
    ).rejects.toThrow('Cannot plan processing: track is silent or insufficient');
  });

  it.each([
    ['tests/fixtures/dynamic_dance_model.wav', 'dynamic_dance_model.wav', 'wav', 'pcm_s16le', 'Neon Pressure (Extended Club Mix)', 'Astra Circuit'],
    ['C:\\crate\\Deep Cut.FLAC', 'Deep Cut.FLAC', 'flac', 'flac', 'Deep Cut', 'Electronic Artist'],
    ['/crate/noext', 'noext', 'noext', 'pcm_s16le', 'noext', 'Electronic Artist'],
    ['/crate/', 'Track.wav', 'wav', 'pcm_s16le', 'Track', 'Electronic Artist'],
  ])('probes %s as a made-up source', async (path, fileName, container, codec, title, artist) => {
    const source = await commands.probeFile(path);
    expect(source).toMatchObject({
      path,
      fileName,
      container,
      codec,
      fileSizeBytes: 44040192,
      fingerprint: 'demo_fingerprint_sha256',
      durationSeconds: 342.5,
      sampleRate: 44100,
      channels: 2,
      bitDepth: 16,
      metadataSummary: { title, artist, hasCoverArt: true, hasExistingReplayGain: false },
    });
    expect(source.id).toMatch(/^file_[0-9a-z]{7}$/);
  });

  it('reports the scan and the reading of each simulated discovery', async () => {
    const seen: ImportProgress[] = [];
    const result = await commands.discoverFiles(['/a/x.wav', 'C:\\b\\y.mp3'], true, 'r1', (m) => seen.push(m));
    expect(result.failures).toEqual([]);
    expect(result.succeeded.map((s) => s.fileName)).toEqual(['x.wav', 'y.mp3']);
    expect(seen).toEqual([
      { requestId: 'r1', phase: 'scanning', completed: 0, total: null, currentFile: null },
      { requestId: 'r1', phase: 'reading', completed: 0, total: 2, currentFile: null },
      { requestId: 'r1', phase: 'reading', completed: 1, total: 2, currentFile: 'x.wav' },
      { requestId: 'r1', phase: 'reading', completed: 2, total: 2, currentFile: 'y.mp3' },
    ]);
  });

  it('answers analysis after 400 ms and verification after 600 ms', async () => {
    vi.useFakeTimers();
    let analysed = false;
    void commands.analyzeTrack('/a.wav').then(() => (analysed = true));
    await vi.advanceTimersByTimeAsync(399);
    expect(analysed).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(analysed).toBe(true);

    const plan = await commands.generateProcessingPlan(sourceFile('/a.wav'), analysis(), -9, -1, 'MatchTarget', '/o');
    const verified = commands.startProcessingTrack(plan, '/a.wav', 'job');
    await vi.advanceTimersByTimeAsync(600);
    await expect(verified).resolves.toMatchObject({
      outputIntegratedLufs: -9,
      outputRepresentativeDjLufs: -9,
      verificationStatus: 'PassedWithWarnings',
      actualProcessingMethod: 'DEMO_SIMULATION_ONLY',
    });
  });

  it('keeps the session in storage', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await commands.getSavedLibrarySession()).toEqual([]);
    window.localStorage.setItem(STORAGE_KEYS.savedSessionTracks, '{"not":"a list"}');
    expect(await commands.getSavedLibrarySession()).toEqual([]);
    window.localStorage.setItem(STORAGE_KEYS.savedSessionTracks, '[broken');
    expect(await commands.getSavedLibrarySession()).toEqual([]);
    expect(log).toHaveBeenCalledWith('Failed to parse saved library session from storage:', expect.any(SyntaxError));

    const tracks = [{ id: 'a' }, { id: 'b' }, { id: 'a' }] as never[];
    await commands.saveLibrarySession(tracks);
    await commands.removeLibraryTrack('a');
    expect(await commands.getSavedLibrarySession()).toEqual([{ id: 'b' }]);
    await commands.clearLibrarySession();
    expect(window.localStorage.getItem(STORAGE_KEYS.savedSessionTracks)).toBeNull();
  });

  it('keeps a source the saved library says is gone gone: a look and a discovery find nothing there', async () => {
    const gone = { ...track('/music/gone.wav'), error: 'File not found on disk', errorKind: 'SourceMissing' as const };
    await commands.saveLibrarySession([gone, track('/music/here.wav')]);
    await commands.getSavedLibrarySession();
    await expect(commands.probeFile('/music/gone.wav')).rejects.toMatchObject({ kind: 'SourceMissing' });
    await expect(commands.probeFile('/music/here.wav')).resolves.toMatchObject({ path: '/music/here.wav' });
    const found = await commands.discoverFiles(['/music/gone.wav', '/music/here.wav']);
    expect(found.succeeded.map((s) => s.path)).toEqual(['/music/here.wav']);
    await commands.clearLibrarySession();
  });

  it('answers the other commands from fixed data', async () => {
    expect(await commands.getDefaultOutputDir()).toMatch(/Corvantis_Normalized$/);
    expect(await commands.checkEncoderAvailability()).toEqual({
      ffmpegAvailable: true,
      ffmpegPath: null,
      nativeFormats: ['wav', 'mp3 (PreserveDynamics FrameGain)'],
      ffmpegFormats: ['flac', 'aiff', 'm4a', 'aac', 'mp3 (MatchTarget limiter)'],
    });
    expect(await commands.pickFilesDialog()).toEqual([]);
    expect(await commands.pickFolderDialog('/x')).toBeNull();
    expect(await commands.resolveDemoFixtures()).toEqual([
      'tests/fixtures/sine_1khz_minus18dbfs.wav',
      'tests/fixtures/dynamic_dance_model.wav',
      'tests/fixtures/sine_100hz_0dbfs.wav',
      'tests/fixtures/sine_1khz_minus18dbfs.mp3',
      'tests/fixtures/sine_1khz_minus18dbfs.m4a',
    ]);
  });
});

describe('opening a folder in the browser', () => {
  it.each(['javascript:alert(1)', 'java\tscript:alert(1)', ' JavaScript:alert(1)', 'data:text/html,<script>1</script>', 'vbscript:x', 'file:///etc/passwd'])(
    'refuses %j',
    async (text) => {
      const open = vi.spyOn(window, 'open').mockImplementation(() => null);
      await expect(commands.openFolderInExplorer(text, true)).rejects.toThrow(`Not a folder path: ${text}`);
      expect(open).not.toHaveBeenCalled();
    },
  );

  it.each(['~/Music/x', 'C:\\Music', 'c:/Music/Out', '/home/dj/Music', 'Music Folder', 'Corvantis_Normalized'])(
    'opens %j in a new window without opener or referrer',
    async (text) => {
      const open = vi.spyOn(window, 'open').mockImplementation(() => null);
      await commands.openFolderInExplorer(text);
      expect(open).toHaveBeenCalledWith(text, '_blank', 'noopener,noreferrer');
    },
  );
});
