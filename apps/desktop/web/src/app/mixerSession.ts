// The mixer screen's decks and settings, kept by the application root so that they
// survive navigation. The deck model and its reconciliation with the library come
// with the mixer.

export interface MixerSession {
  channels: unknown[];
  selectedChannelId: string | null;
}

export const EMPTY_MIXER_SESSION: MixerSession = { channels: [], selectedChannelId: null };
