import { describe, expect, it, vi } from 'vitest';
import { guessDefaultOutputDir, joinOutputPath } from './paths';
import { randomUuid } from './uuid';

describe('joinOutputPath', () => {
  it.each([
    ['D:\\Out\\', 'a.wav', 'D:\\Out\\a.wav'],
    ['/music//', 'a.wav', '/music/a.wav'],
    ['', 'a.wav', 'a.wav'],
    ['///', 'a.wav', 'a.wav'],
    ['C:\\mixed/dir', 'a.wav', 'C:\\mixed/dir/a.wav'],
    ['~/Music/Corvantis_Normalized', 'b.mp3', '~/Music/Corvantis_Normalized/b.mp3'],
  ])('joins %j and %j as %j', (folder, file, expected) => {
    expect(joinOutputPath(folder, file)).toBe(expected);
  });
});

describe('guessDefaultOutputDir', () => {
  it.each([
    ['Win32', '', 'C:\\Music\\Corvantis_Normalized'],
    ['Linux x86_64', '', '~/Music/Corvantis_Normalized'],
    ['', 'Mozilla/5.0 (Windows NT 10.0)', 'C:\\Music\\Corvantis_Normalized'],
  ])('platform %j, agent %j: %s', (platform, agent, expected) => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue(platform);
    vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
    expect(guessDefaultOutputDir()).toBe(expected);
  });
});

describe('randomUuid', () => {
  it('makes version-4 texts where crypto.randomUUID is missing (plain http pages)', () => {
    vi.spyOn(globalThis.crypto, 'randomUUID').mockImplementation(undefined as never);
    vi.stubGlobal('crypto', { getRandomValues: (bytes: Uint8Array) => bytes.fill(0xff) });
    expect(randomUuid()).toBe('ffffffff-ffff-4fff-bfff-ffffffffffff');
    vi.stubGlobal('crypto', undefined);
    const texts = new Set(Array.from({ length: 20 }, randomUuid));
    expect(texts.size).toBe(20);
    for (const text of texts) expect(text).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    vi.unstubAllGlobals();
  });
});
