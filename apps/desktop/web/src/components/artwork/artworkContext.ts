// Where covers come from: the interface's one loader, and whether the page runs as the
// browser simulation (which shows the prepared demo covers instead).
import { createContext, useContext } from 'react';
import { isDesktopShell } from '../../bridge/env';
import { artworkLoader, type ArtworkLoader } from '../../model/artwork/loader';

export interface ArtworkSource {
  loader: ArtworkLoader;
  simulation: boolean;
}

export const ArtworkSourceContext = createContext<ArtworkSource>({ loader: artworkLoader, simulation: !isDesktopShell });

export function useArtworkSource(): ArtworkSource {
  return useContext(ArtworkSourceContext);
}
