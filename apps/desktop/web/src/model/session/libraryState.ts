// What the library session shows: one value, replaced whole on every change, that the page
// renders from. Each part is changed through `change`, which keeps the value when nothing moved.
import { IDLE_IMPORT_STATE, type ImportState } from '../importQueue';
import type { PlanSettings } from './planManager';
import { createStore, type Store } from '../trackStore';
import type { TrackItem } from '../trackItem';

/** Where the restore of the saved library stands; nothing is saved until it has loaded. */
export type RestoreStatus =
  | { phase: 'loading' }
  | { phase: 'loaded' }
  | { phase: 'failed'; error: string; busy: boolean };

export interface BatchStatus {
  /** From the job session's opening to its end. */
  processing: boolean;
  cancelling: boolean;
  progressPercent: number;
  /** Tracks handled by the last batch. */
  lastBatchCount: number;
  /** The tracks the running batch takes; 0 while none runs. */
  runningCount: number;
}

export interface LibraryState {
  /** The library, in import order. */
  tracks: TrackItem[];
  restore: RestoreStatus;
  importState: ImportState;
  settings: PlanSettings;
  /** Plans are being computed. */
  planning: boolean;
  /** The tracks whose files are being looked at again (the focus, Process, a batch's end, a restore). */
  looking: ReadonlySet<string>;
  batch: BatchStatus;
  rootFolders: string[];
  /** The status bar's line of what happened last. */
  activity: string;
}

export const IDLE_BATCH: BatchStatus = {
  processing: false,
  cancelling: false,
  progressPercent: 0,
  lastBatchCount: 0,
  runningCount: 0,
};

const NO_LOOKS: ReadonlySet<string> = new Set();

export function initialLibraryState(settings: PlanSettings, rootFolders: string[]): LibraryState {
  return {
    tracks: [],
    restore: { phase: 'loading' },
    importState: IDLE_IMPORT_STATE,
    settings,
    planning: false,
    looking: NO_LOOKS,
    batch: IDLE_BATCH,
    rootFolders,
    activity: 'No recent activity',
  };
}

export type LibraryStore = Store<LibraryState>;

export function createLibraryStore(initial: LibraryState): LibraryStore {
  return createStore(initial);
}

/** Sets one part of the state; the state stays the same value when the part does. */
export function setPart<K extends keyof LibraryState>(store: LibraryStore, key: K, value: LibraryState[K]): void {
  store.update((state) => (Object.is(state[key], value) ? state : { ...state, [key]: value }));
}

/** Changes the batch status by the given fields. */
export function setBatch(store: LibraryStore, change: Partial<BatchStatus>): void {
  store.update((state) => {
    const entries = Object.entries(change) as Array<[keyof BatchStatus, BatchStatus[keyof BatchStatus]]>;
    if (entries.every(([key, value]) => state.batch[key] === value)) return state;
    return { ...state, batch: { ...state.batch, ...change } };
  });
}
