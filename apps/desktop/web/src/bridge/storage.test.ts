import { describe, expect, it, vi } from 'vitest';
import {
  getStorage,
  readDestinationDir,
  readNotificationsEnabled,
  readRootMusicFolders,
  readWorkerCount,
  STORAGE_KEYS,
  writeDestinationDir,
  writeRootMusicFolders,
  writeWorkerCount,
} from './storage';

const store = () => window.localStorage;

describe('stored preferences', () => {
  it.each([
    [null, 4],
    ['0', 4],
    ['9', 4],
    ['abc', 4],
    [' 7x', 7],
    ['8', 8],
    ['1', 1],
    ['-3', 4],
  ])('reads worker count %j as %i', (stored, expected) => {
    if (stored !== null) store().setItem(STORAGE_KEYS.workerCount, stored);
    expect(readWorkerCount()).toBe(expected);
  });

  it.each([
    [3.6, '4'],
    [12, '8'],
    [0, '1'],
    [5, '5'],
  ])('writes worker count %d as %s', (value, stored) => {
    writeWorkerCount(value);
    expect(store().getItem(STORAGE_KEYS.workerCount)).toBe(stored);
  });

  it.each([
    [null, true],
    ['true', true],
    ['false', false],
    ['yes', false],
    ['TRUE', false],
  ])('reads notifications %j as %s', (stored, expected) => {
    if (stored !== null) store().setItem(STORAGE_KEYS.enableNotifications, stored);
    expect(readNotificationsEnabled()).toBe(expected);
  });

  it('keeps non-blank text roots in order, and writes each once', () => {
    store().setItem(STORAGE_KEYS.rootMusicFolders, JSON.stringify(['/crate', '  ', 42, ' /crate2 ', '/crate', null]));
    const roots = readRootMusicFolders();
    expect(roots).toEqual(['/crate', ' /crate2 ', '/crate']);
    writeRootMusicFolders(roots);
    expect(JSON.parse(store().getItem(STORAGE_KEYS.rootMusicFolders)!)).toEqual(['/crate', ' /crate2 ']);
  });

  it.each(['not json', '{"a":1}', '"text"'])('reads roots %j as none', (stored) => {
    store().setItem(STORAGE_KEYS.rootMusicFolders, stored);
    expect(readRootMusicFolders()).toEqual([]);
  });

  it('trims the destination and never stores an empty one', () => {
    expect(readDestinationDir()).toBeNull();
    store().setItem(STORAGE_KEYS.destinationDir, '   ');
    expect(readDestinationDir()).toBeNull();
    writeDestinationDir('  /out  ');
    expect(store().getItem(STORAGE_KEYS.destinationDir)).toBe('/out');
    writeDestinationDir('   ');
    expect(readDestinationDir()).toBe('/out');
  });

  it('logs a failed destination write', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    writeDestinationDir('/out');
    expect(log).toHaveBeenCalledWith('Failed to save destination folder:', expect.any(Error));
  });

  it('falls back to a memory store when local storage cannot be reached', () => {
    const unreachable = vi.spyOn(window, 'localStorage', 'get').mockImplementation(() => {
      throw new Error('denied');
    });
    const memory = getStorage();
    memory.setItem('k', 5 as unknown as string);
    expect(getStorage().getItem('k')).toBe('5');
    expect(readWorkerCount()).toBe(4);
    unreachable.mockRestore();
  });
});
