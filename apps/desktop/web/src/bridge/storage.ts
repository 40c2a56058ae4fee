// Every local-storage key of the interface and how its values are read and written.

export const STORAGE_KEYS = {
  destinationDir: 'corvantis_destination_dir',
  workerCount: 'corvantis_worker_count',
  enableNotifications: 'corvantis_enable_notifications',
  hideSimulationBanner: 'corvantis_hide_simulation_banner',
  rootMusicFolders: 'corvantis_root_music_folders',
  savedSessionTracks: 'corvantis_saved_session_tracks',
} as const;

export const DEFAULT_WORKER_COUNT = 4;
export const MIN_WORKER_COUNT = 1;
export const MAX_WORKER_COUNT = 8;

export interface TextStore {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
  clear(): void;
}

function createMemoryStore(): TextStore {
  const values = new Map<string, string>();
  return {
    getItem: (key) => values.get(key) ?? null,
    setItem: (key, value) => void values.set(key, String(value)),
    removeItem: (key) => void values.delete(key),
    clear: () => values.clear(),
  };
}

const memoryStore = createMemoryStore();

/** The page's local storage, or null when it is missing or cannot be reached. */
export function localStorageOrNull(): Storage | null {
  try {
    const storage = typeof window !== 'undefined' ? window.localStorage : undefined;
    if (storage != null && typeof storage.getItem === 'function') return storage;
  } catch {
    // Access itself can throw (storage disabled); that counts as missing.
  }
  return null;
}

/** Local storage when it exists, else a store that lives as long as the page. */
export function getStorage(): TextStore {
  return localStorageOrNull() ?? memoryStore;
}

function readItem(key: string): string | null {
  const storage = localStorageOrNull();
  if (!storage) return null;
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}

function writeItem(key: string, value: string): void {
  const storage = localStorageOrNull();
  if (storage) storage.setItem(key, value);
}

export function readDestinationDir(): string | null {
  const value: unknown = readItem(STORAGE_KEYS.destinationDir);
  if (typeof value !== 'string') return null;
  const trimmed = value.trim();
  return trimmed === '' ? null : trimmed;
}

export function writeDestinationDir(value: string): void {
  const trimmed = value.trim();
  if (trimmed === '') return;
  try {
    writeItem(STORAGE_KEYS.destinationDir, trimmed);
  } catch (error) {
    console.error('Failed to save destination folder:', error);
  }
}

function isNonBlankText(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

export function readRootMusicFolders(): string[] {
  const text = readItem(STORAGE_KEYS.rootMusicFolders);
  if (text == null) return [];
  try {
    const parsed: unknown = JSON.parse(text);
    return Array.isArray(parsed) ? parsed.filter(isNonBlankText) : [];
  } catch {
    return [];
  }
}

export function writeRootMusicFolders(roots: readonly unknown[]): void {
  const unique = [...new Set(roots.filter(isNonBlankText))];
  try {
    writeItem(STORAGE_KEYS.rootMusicFolders, JSON.stringify(unique));
  } catch (error) {
    console.error('Failed to save root folders:', error);
  }
}

export function clampWorkerCount(value: number): number {
  if (!Number.isFinite(value)) return DEFAULT_WORKER_COUNT;
  return Math.min(MAX_WORKER_COUNT, Math.max(MIN_WORKER_COUNT, Math.round(value)));
}

export function readWorkerCount(): number {
  const text = readItem(STORAGE_KEYS.workerCount);
  if (text == null) return DEFAULT_WORKER_COUNT;
  const value = Number.parseInt(text, 10);
  return value >= MIN_WORKER_COUNT && value <= MAX_WORKER_COUNT ? value : DEFAULT_WORKER_COUNT;
}

export function writeWorkerCount(value: number): number {
  const count = clampWorkerCount(value);
  try {
    writeItem(STORAGE_KEYS.workerCount, String(count));
  } catch (error) {
    console.error('Failed to save worker count:', error);
  }
  return count;
}

export function readNotificationsEnabled(): boolean {
  const text = readItem(STORAGE_KEYS.enableNotifications);
  return text == null ? true : text === 'true';
}

export function writeNotificationsEnabled(enabled: boolean): void {
  try {
    writeItem(STORAGE_KEYS.enableNotifications, enabled ? 'true' : 'false');
  } catch (error) {
    console.error('Failed to save notification preference:', error);
  }
}

export function readHideSimulationBanner(): boolean {
  return readItem(STORAGE_KEYS.hideSimulationBanner) === 'true';
}
