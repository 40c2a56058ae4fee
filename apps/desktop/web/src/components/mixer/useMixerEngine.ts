// The mixer engine as a hook: one engine per mounted mixer screen, started on mount and
// stopped (all audio released, positions kept) on unmount.
import { useEffect, useState, useSyncExternalStore } from 'react';
import { loadCore } from '../../bridge/commands';
import { isDesktopShell } from '../../bridge/env';
import type { TrackItemDto } from '../../bridge/types';
import type { AlgorithmMode, MixerChannel } from '../../model/mixer/channel';
import type { MixerEngineState } from '../../model/mixer/channelStore';
import { MixerAudioEngine } from '../../model/mixer/engine';
import { pagePlatform } from '../../model/mixer/platform';

export interface MixerEngineOptions {
  initialChannels: readonly MixerChannel[];
  targetLufs: number;
  peakCeiling: number;
  algorithmMode: AlgorithmMode;
  tracks?: readonly TrackItemDto[];
  initialMonitorVolume?: number;
}

async function loadUrlConverter(): Promise<(path: string) => string> {
  const core = await loadCore();
  return core.convertFileSrc;
}

export function useMixerEngine(options: MixerEngineOptions): { state: MixerEngineState; engine: MixerAudioEngine } {
  const [engine] = useState(
    () =>
      new MixerAudioEngine(
        options.initialChannels,
        {
          targetLufs: options.targetLufs,
          peakCeiling: options.peakCeiling,
          algorithmMode: options.algorithmMode,
          tracks: options.tracks,
        },
        options.initialMonitorVolume,
        pagePlatform(isDesktopShell, isDesktopShell ? loadUrlConverter : null),
      ),
  );
  useEffect(() => {
    engine.start();
    return () => engine.stop();
  }, [engine]);
  const { targetLufs, peakCeiling, algorithmMode, tracks } = options;
  useEffect(() => {
    engine.setInputs({ targetLufs, peakCeiling, algorithmMode, tracks });
  }, [engine, targetLufs, peakCeiling, algorithmMode, tracks]);
  const state = useSyncExternalStore(engine.subscribe, engine.getState);
  return { state, engine };
}
