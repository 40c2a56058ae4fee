import { demoCover } from './demoCovers';
import { artworkInitials, artworkKey, artworkLabel, artworkVariant } from './initials';

describe('placeholder initials and variant', () => {
  it.each([
    // label, initials
    ['deep_house-anthem.mp3', 'DH'],
    ['Neon Pressure (Extended Club Mix)', 'NP'],
    ['kova', 'K'],
    ['  __--  ', 'CV'],
    ['.wav', 'CV'],
    ['', 'CV'],
  ])('%j gives %s', (label, initials) => {
    expect(artworkInitials(label)).toBe(initials);
  });

  it('labels by title, else file name; keys change with the artwork hash', () => {
    expect(artworkLabel('', '')).toBe('');
    expect(artworkLabel(null, 'a.wav')).toBe('a.wav');
    expect(artworkKey('/a.mp3', 'f', null)).toBe('/a.mp3:f:');
    expect(artworkKey('/a.mp3', 'f', 'h2')).toBe('/a.mp3:f:h2');
  });

  it('picks the variant from the path, else the file name; astral characters count once', () => {
    expect(artworkVariant('abc', 'zzz')).toBe((97 + 98 + 99) % 3);
    expect(artworkVariant('', 'abc')).toBe((97 + 98 + 99) % 3);
    expect(artworkVariant('\u{1F3B5}', '')).toBe(0xd83c % 3);
  });
});

describe('demo covers', () => {
  const base = { path: '', fileName: '', metadataSummary: { title: null, hasCoverArt: false } };
  it.each([
    // source, cover
    [{ ...base, fileName: 'sine_1khz_minus18dbfs.mp3' }, '/covers/cover-apex-velocity.jpg'],
    [{ ...base, path: 'tests/fixtures/sine_100hz_0dbfs.wav' }, '/covers/cover-resonance-vector.jpg'],
    [{ ...base, fileName: 'x.wav', metadataSummary: { title: 'SUB ZERO dub', hasCoverArt: false } }, '/covers/cover-sub-zero-pulse.jpg'],
    [{ ...base, path: 'ab', fileName: 'x.wav', metadataSummary: { title: null, hasCoverArt: true } }, ['/covers/cover-neon-pressure.jpg', '/covers/cover-sub-zero-pulse.jpg', '/covers/cover-resonance-vector.jpg', '/covers/cover-apex-velocity.jpg'][(97 + 98) % 4]],
    [{ ...base, fileName: 'x.wav' }, null],
  ])('%j', (source, cover) => {
    expect(demoCover(source)).toBe(cover);
  });
});
