// A stand-in desktop back end behind the shell's own page bridge (the shell's bridge script,
// evaluated here as the shell installs it): the page posts the same message texts and gets the
// same reply envelopes. The back end itself runs on a worker (backendWorker.ts), as the real one
// runs in another process; only carrying the texts costs the page's thread.
import bridgeScript from '../../../shell/src/bridge.js?raw';
import type { BackendCounts, BackendOptions, FromBackend, SavedListCheck, SaveRecord, ToBackend } from './backendWorker';

export type { BackendOptions, SaveRecord };

interface BridgeInternals {
  __deliver(id: number, message: unknown): void;
  __emit(event: string, payload: unknown, target: string | null): void;
}

const FOLDER = '/library';

/** Installs the bridge and starts the stand-in back end; resolves once it holds its library. */
export async function installBackend(options: BackendOptions) {
  const worker = new Worker(new URL('./backendWorker.ts', import.meta.url), { type: 'module' });
  const send = (message: ToBackend) => worker.postMessage(message);
  const pending = new Map<number, (envelope: string) => void>();
  let nextId = 1;
  const state: { counts: BackendCounts; saves: SaveRecord[] } = {
    counts: { analysed: 0, planned: 0, lastPlanAt: 0, restoreAnswered: false },
    saves: [],
  };
  let ids: string[] = [];
  let checked: ((check: SavedListCheck) => void) | null = null;
  const bridge = () => (window as unknown as { __CORVANTIS__: BridgeInternals }).__CORVANTIS__;

  const ready = new Promise<void>((resolve) => {
    worker.onmessage = (event: MessageEvent<FromBackend>) => {
      const data = event.data;
      if (data.kind === 'reply') {
        pending.get(data.id)?.(data.envelope);
        pending.delete(data.id);
      } else if (data.kind === 'deliver') bridge().__deliver(data.channel, data.message);
      else if (data.kind === 'state') Object.assign(state, { counts: data.counts, saves: data.saves });
      else if (data.kind === 'checked') checked?.(data.check);
      else if (data.kind === 'ready') {
        ids = data.ids;
        resolve();
      }
    };
  });
  send({ kind: 'start', options });

  const handler = {
    postMessage(text: string): Promise<string> {
      const id = nextId++;
      send({ kind: 'message', id, text });
      return new Promise((resolve) => pending.set(id, resolve));
    },
  };
  (window as unknown as { webkit: unknown }).webkit = { messageHandlers: { corvantis: handler } };
  (0, eval)(`${bridgeScript.trim()}(${JSON.stringify({ windowLabel: 'main', mediaBase: '/media/' })});`);
  await ready;

  return {
    /** The generated library's ids, in its order. */
    ids: () => ids,
    /** What the back end last reported (every 20 ms). */
    state,
    /** The last save's list against the library: length, order, tracks still unsettled. */
    checkLastSave: () =>
      new Promise<SavedListCheck>((resolve) => {
        checked = resolve;
        send({ kind: 'check' });
      }),
    /** Files dropped on the window: the shell's drop event. */
    drop(): void {
      bridge().__emit('corvantis://drag-drop', { paths: [FOLDER], position: { x: 400, y: 300 } }, 'main');
    },
  };
}

export type Backend = Awaited<ReturnType<typeof installBackend>>;
