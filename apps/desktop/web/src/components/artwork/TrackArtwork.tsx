import { LoaderCircle, RefreshCw } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import type { SourceFile } from '../../bridge/types';
import { demoCover } from '../../model/artwork/demoCovers';
import { artworkInitials, artworkKey, artworkLabel, artworkVariant } from '../../model/artwork/initials';
import { useArtworkSource } from './artworkContext';

export interface TrackArtworkProps {
  source: SourceFile;
  large?: boolean;
}

interface LoadedCover {
  key: string;
  url: string;
}

/** Loads start when the box comes this close to the visible area. */
const VIEW_MARGIN_PX = 100;

/** One observer for every cover box: long lists mount and unmount many boxes while scrolling. */
let sharedObserver: IntersectionObserver | null = null;
const nearViewCallbacks = new Map<Element, (near: boolean) => void>();

/**
 * Calls `onChange` with true each time `element` comes near the view and with false each time
 * it leaves; answers the stop. Without visibility observation the element counts as near.
 */
function watchNearView(element: Element, onChange: (near: boolean) => void): (() => void) | undefined {
  if (typeof IntersectionObserver !== 'function') {
    onChange(true);
    return undefined;
  }
  sharedObserver ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) nearViewCallbacks.get(entry.target)?.(entry.isIntersecting);
    },
    { rootMargin: `${VIEW_MARGIN_PX}px` },
  );
  nearViewCallbacks.set(element, onChange);
  sharedObserver.observe(element);
  return () => {
    if (nearViewCallbacks.delete(element)) sharedObserver?.unobserve(element);
  };
}

export function TrackArtwork({ source, large = false }: TrackArtworkProps) {
  const { loader, simulation } = useArtworkSource();
  const boxRef = useRef<HTMLSpanElement>(null);
  const [cover, setCover] = useState<LoadedCover | null>(null);
  const [failedKey, setFailedKey] = useState<string | null>(null);
  const [pendingKey, setPendingKey] = useState<string | null>(null);
  const [retry, setRetry] = useState(0);

  const label = artworkLabel(source.metadataSummary?.title, source.fileName);
  const key = artworkKey(source.path, source.fingerprint, source.metadataSummary?.artworkHash);
  const hasCoverArt = Boolean(source.metadataSummary?.hasCoverArt);
  const title = source.metadataSummary?.title;

  useEffect(() => {
    if (simulation) {
      const url = demoCover({ path: source.path, fileName: source.fileName, metadataSummary: { title, hasCoverArt } });
      if (url) {
        setCover({ key, url });
        setFailedKey(null);
      }
      return undefined;
    }
    if (source.fileSizeBytes === 0) return undefined;

    // The load starts when the box comes near the view; while it waits for its turn, a box
    // that leaves the view again withdraws its request (the loader drops a queued load that no
    // box wants), and asks again when it comes back.
    let live = true;
    let done = false;
    let request: AbortController | null = null;
    const start = () => {
      if (done || request) return;
      const current = new AbortController();
      request = current;
      setPendingKey(key);
      loader.load(key, source.path, current.signal).then(
        (url) => {
          if (!live || current.signal.aborted) return;
          done = true;
          setCover(url ? { key, url } : null);
          setFailedKey(null);
          setPendingKey(null);
        },
        () => {
          if (!live || current.signal.aborted) return;
          done = true;
          setFailedKey(key);
          setPendingKey(null);
        },
      );
    };
    const leave = () => {
      if (done || !request) return;
      request.abort();
      request = null;
      setPendingKey(null);
    };

    const box = boxRef.current;
    const stopWatching = box ? watchNearView(box, (near) => (near ? start() : leave())) : (start(), undefined);
    return () => {
      live = false;
      stopWatching?.();
      request?.abort();
    };
  }, [key, source.path, source.fileName, source.fileSizeBytes, retry, loader, simulation, title, hasCoverArt]);

  const pending = pendingKey === key;
  const failed = failedKey === key;
  const shownUrl = cover && cover.key === key && !failed ? cover.url : null;

  const onImageError = () => {
    loader.invalidate(key);
    setFailedKey(key);
  };
  const onRetry = (event: MouseEvent) => {
    event.stopPropagation();
    loader.invalidate(key);
    setFailedKey(null);
    setCover(null);
    setRetry((count) => count + 1);
  };

  const fallbackText = simulation
    ? 'Browser artwork preview unavailable'
    : pending
      ? 'Reading artwork locally'
      : failed
        ? 'Artwork could not load'
        : 'No embedded cover available';

  return (
    <span
      ref={boxRef}
      className={`track-artwork${large ? ' track-artwork-large' : ''}`}
      aria-busy={pending || undefined}
    >
      {shownUrl ? (
        <img src={shownUrl} alt={`Cover art for ${label}`} decoding="async" onError={onImageError} />
      ) : (
        <>
          <ArtworkPlaceholder label={label} variant={artworkVariant(source.path, source.fileName)} />
          <span className="artwork-fallback-label visually-hidden">{fallbackText}</span>
        </>
      )}
      {pending && <LoaderCircle size={14} className="spin artwork-pending" aria-hidden="true" />}
      {failed && (
        <button
          type="button"
          className="artwork-retry"
          aria-label={`Retry artwork for ${label}`}
          title="Retry artwork"
          onClick={onRetry}
        >
          <RefreshCw size={12} aria-hidden="true" />
        </button>
      )}
    </span>
  );
}

function ArtworkPlaceholder({ label, variant }: { label: string; variant: number }) {
  // The initials are page text over the drawing, not SVG text: in WebKit, the scaled SVG text of
  // the boxes cost the first frame of a long list's rows about as much as the rest of the rows.
  return (
    <span role="img" aria-label={`Artwork placeholder for ${label}`} className={`artwork-placeholder artwork-variant-${variant}`}>
      <svg viewBox="0 0 48 48" aria-hidden="true">
        <rect width="48" height="48" rx="8" fill="var(--bg-surface)" />
        <path
          d="M4 30L12 16L20 32L28 12L36 26L44 18"
          stroke="currentColor"
          strokeWidth="2"
          fill="none"
          opacity=".35"
        />
      </svg>
      <span className="artwork-initials">{artworkInitials(label)}</span>
    </span>
  );
}
