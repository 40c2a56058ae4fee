// Which URL each deck record plays, worked out once per record: in the desktop shell through the
// shell's URL converter once it has loaded, elsewhere only URLs the media element loads directly.
import { resolvePlayback, type MixerChannel, type PlaybackTarget } from './channel';

/** What a deck record plays. */
export interface DeckTarget {
  supported: boolean;
  /** The URL to load; absent while it cannot be made (yet). */
  url?: string;
  /** The URL cannot be made: the converter failed, or gave no URL for the path. */
  urlFailed: boolean;
}

const DIRECT_URL = /^(https?|blob|data):/i;
const ANY_SCHEME = /^[a-z][a-z0-9+.-]*:/i;
const NO_FILE: DeckTarget = { supported: true, urlFailed: false };

export class PlaybackUrls {
  private toUrl: ((path: string) => string) | null = null;
  private converterFailed = false;
  private targets = new WeakMap<MixerChannel, DeckTarget>();
  /** Paths whose failure is already in the console. */
  private readonly reported = new Set<string>();

  constructor(private readonly desktop: boolean) {}

  /** The shell's converter is still to be loaded. */
  get awaitingConverter(): boolean {
    return this.desktop && !this.toUrl;
  }

  converterLoaded(convert: (path: string) => string): void {
    this.toUrl = convert;
    this.targets = new WeakMap();
  }

  converterUnavailable(error: unknown): void {
    console.error('[Corvantis Audio] Could not load the file URL converter:', error);
    this.converterFailed = true;
    this.targets = new WeakMap();
  }

  targetOf(channel: MixerChannel): DeckTarget {
    if (!channel.filePath) return NO_FILE;
    let target = this.targets.get(channel);
    if (!target) {
      target = this.resolve(channel);
      this.targets.set(channel, target);
    }
    return target;
  }

  private resolve(channel: MixerChannel): DeckTarget {
    const mode = channel.normalized ? 'after' : 'before';
    const plain: PlaybackTarget = resolvePlayback(channel.filePath, channel.outputPath, mode, false);
    if (!plain.isFormatSupported) return { supported: false, urlFailed: false };
    if (!this.desktop) {
      return { supported: true, url: DIRECT_URL.test(plain.playbackUrl) ? plain.playbackUrl : undefined, urlFailed: false };
    }
    if (!this.toUrl) return { supported: true, urlFailed: this.converterFailed };
    let url: string | undefined;
    try {
      url = resolvePlayback(channel.filePath, channel.outputPath, mode, true, this.toUrl).playbackUrl;
    } catch (error) {
      this.report(plain.resolvedPath, error);
      return { supported: true, urlFailed: true };
    }
    if (typeof url === 'string' && ANY_SCHEME.test(url)) return { supported: true, url, urlFailed: false };
    this.report(plain.resolvedPath, `no URL (${String(url)})`);
    return { supported: true, urlFailed: true };
  }

  private report(path: string, reason: unknown): void {
    if (this.reported.has(path)) return;
    this.reported.add(path);
    console.error(`[Corvantis Audio] Could not make a playback URL for ${path}:`, reason);
  }
}
