// Where covers come from: the interface's one loader, and whether the page runs as the
// browser simulation (which shows the prepared demo covers instead).
import { createContext, useContext } from 'react';
import { invokeCommand } from '../../bridge/commands';
import { isDesktopShell } from '../../bridge/env';
import { ArtworkLoader } from '../../model/artwork/loader';

/** The interface's one loader, asking the back end for a track's cover by path. */
export const artworkLoader = new ArtworkLoader((path) => invokeCommand<string | null>('get_track_artwork', { path }));

export interface ArtworkSource {
  loader: ArtworkLoader;
  simulation: boolean;
}

export const ArtworkSourceContext = createContext<ArtworkSource>({ loader: artworkLoader, simulation: !isDesktopShell });

export function useArtworkSource(): ArtworkSource {
  return useContext(ArtworkSourceContext);
}
