// The mixer screen on the page's real Web Audio, for the specs that drive it as a user does:
// mounted with decks whose files the test server serves, and (with the shell's bridge stand-in
// of index.html) wired to the shell's drops as the application root wires them.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import './view.css';
import { useNativeDrop } from '../../src/app/useShellEvents';
import { MixerView, type MixerViewProps } from '../../src/components/mixer/MixerView';
import { channelFromDroppedFile, type MixerChannel } from '../../src/model/mixer/channel';

type Session = NonNullable<MixerViewProps['sessionState']>;

export interface ViewDeck {
  path: string;
  outputPath?: string;
  normalized?: boolean;
  sourceLufs?: number;
  sourceTruePeak?: number;
}

/** What the screen handed to the root: its imports and the window's own drop imports. */
const record = { added: [] as string[][], windowImports: [] as string[][] };

function Root({ decks }: { decks: MixerChannel[] }) {
  const [session, setSession] = useState<Session>({
    channels: decks,
    selectedChannelId: decks[0]?.id ?? '',
    auditionMode: 'norm',
    globalPhrase: 'auto',
    selectedCrateKey: 'all',
    monitorVolume: 0.8,
  });
  useNativeDrop((paths) => record.windowImports.push(paths));
  return (
    <MixerView
      simpleMode={false}
      sessionState={session}
      onSessionChange={setSession}
      onAddFiles={(paths) => record.added.push(paths)}
      onOpenFolder={() => undefined}
    />
  );
}

function mount(specs: ViewDeck[]): string[] {
  const decks = specs.map((spec, i) => ({
    ...channelFromDroppedFile(spec.path, i + 1),
    outputPath: spec.outputPath,
    normalized: spec.normalized ?? false,
    sourceLufs: spec.sourceLufs ?? -14,
    sourceTruePeak: spec.sourceTruePeak ?? 0,
  }));
  const host = document.createElement('div');
  host.style.height = '100vh';
  document.body.append(host);
  createRoot(host).render(<Root decks={decks} />);
  return decks.map((d) => d.id);
}

/**
 * Moves the pointer one pixel up and down in every frame, as a hand on a fader does: like the
 * browser's own input, each move comes before the frame's other animation callbacks (this
 * callback asks for its next frame before the move can make anyone else ask for theirs).
 */
function jiggle(clientX: number, clientY: number): () => void {
  let running = true;
  let step = 0;
  const move = () => {
    if (!running) return;
    requestAnimationFrame(move);
    step += 1;
    window.dispatchEvent(new MouseEvent('mousemove', { clientX, clientY: clientY + (step % 2), bubbles: true }));
  };
  requestAnimationFrame(move);
  return () => {
    running = false;
  };
}

let stopJiggle: (() => void) | null = null;

Object.assign(window, {
  mixerView: {
    mount,
    record,
    startJiggle: (x: number, y: number) => {
      stopJiggle = jiggle(x, y);
    },
    stopJiggle: () => stopJiggle?.(),
  },
});
