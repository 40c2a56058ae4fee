import { beforeEach, describe, expect, it } from 'vitest';
import { STORAGE_KEYS, readRootMusicFolders } from '../bridge/storage';
import { addRootFolder, countPathsInRoots, createRootCounter, isPathInRoot, removeRootFolder, rootDisplayName } from './roots';

const stored = () => JSON.parse(window.localStorage.getItem(STORAGE_KEYS.rootMusicFolders) ?? 'null') as unknown;

beforeEach(() => window.localStorage.clear());

describe('saved roots', () => {
  it('keeps one entry per exact folder, case counting, blanks ignored', () => {
    expect(addRootFolder('/Music')).toEqual(['/Music']);
    expect(addRootFolder('/Music')).toEqual(['/Music']);
    expect(addRootFolder('/music')).toEqual(['/Music', '/music']);
    expect(addRootFolder('   ')).toEqual(['/Music', '/music']);
    expect(stored()).toEqual(['/Music', '/music']);
    expect(removeRootFolder('/Music')).toEqual(['/music']);
    expect(stored()).toEqual(['/music']);
  });

  it('reads a stored list without blank entries and drops them on the next write', () => {
    window.localStorage.setItem(STORAGE_KEYS.rootMusicFolders, JSON.stringify(['/a', '  ', 7, '/b', '']));
    expect(readRootMusicFolders()).toEqual(['/a', '/b']);
    addRootFolder('/c');
    expect(stored()).toEqual(['/a', '/b', '/c']);
  });

  it('keeps roots as typed', () => {
    expect(addRootFolder('C:\\Music\\')).toEqual(['C:\\Music\\']);
  });

  it.each([
    ['C:\\Music', 'Music'],
    ['/home/dj/Crate//', 'Crate'],
    ['/', '/'],
    ['C:\\', 'C:'],
  ])('names %j as %j', (root, name) => {
    expect(rootDisplayName(root)).toBe(name);
  });
});

describe('root membership', () => {
  // The paths of one library against each root: which of them the root holds. Case counts: on
  // Linux "/music" and "/Music" are two folders.
  const PATHS = ['/music/a.wav', '/music/sub/b.wav', '/Music/c.wav', '/music2/d.wav', '/musical.wav', '/music', 'C:\\music\\e.wav'];
  it.each<[string, boolean[]]>([
    ['/music', [true, true, false, false, false, true, false]],
    ['/music/', [true, true, false, false, false, true, false]],
    ['/Music', [false, false, true, false, false, false, false]],
    ['/music2', [false, false, false, true, false, false, false]],
    ['C:/music', [false, false, false, false, false, false, true]],
    ['/', [true, true, true, true, true, true, false]],
  ])('root %j', (root, expected) => {
    expect(PATHS.map((path) => isPathInRoot(path, root))).toEqual(expected);
  });

  it('counts per root with the same rule', () => {
    expect(countPathsInRoots(['/music', '/Music', '/music2', '/other'], PATHS)).toEqual({
      '/music': 3,
      '/Music': 1,
      '/music2': 1,
      '/other': 0,
    });
  });

  it('keeps the counts of a library changed step by step equal to a full count', () => {
    const music = ['C:\\Music', 'C:\\Music2'];
    const withOther = [...music, 'D:\\Other'];
    // Each step: the roots and paths handed to the counter, as the library changes.
    const steps: Array<[string, readonly string[], readonly string[]]> = [
      ['first tracks', music, PATHS.slice(0, 2)],
      ['tracks appended', music, PATHS],
      ['more appended', music, [...PATHS, 'D:\\Other\\d.wav', 'C:\\Music2\\e.wav']],
      ['a root added', withOther, [...PATHS, 'D:\\Other\\d.wav', 'C:\\Music2\\e.wav']],
      ['a track removed', withOther, [PATHS[0], ...PATHS.slice(2), 'D:\\Other\\d.wav']],
      ['a path replaced', withOther, [PATHS[0], 'D:\\Other\\x.wav', ...PATHS.slice(3)]],
      ['appended after a root went', music, [PATHS[0], 'D:\\Other\\x.wav', ...PATHS.slice(3), 'c:/music/f.wav']],
      ['cleared', music, []],
      ['imported again', music, PATHS],
    ];
    const count = createRootCounter();
    for (const [, roots, paths] of steps) {
      expect(count(roots, paths)).toEqual(countPathsInRoots(roots, paths));
    }
  });
});
