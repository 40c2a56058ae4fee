// The mixer screen's layout by the window's width: rails open or collapsed and the compact header,
// read again 100 ms after resizing settles.
import { useCallback, useEffect, useState } from 'react';

export interface MixerLayout {
  width: number;
  leftCollapsed: boolean;
  rightCollapsed: boolean;
  /** The phrase control is a drop-down. */
  compact: boolean;
}

function viewportWidth(): number {
  return typeof window === 'undefined' ? 1440 : window.innerWidth;
}

/** The rails start by the width; later resizes change only the width and the header. */
export function useMixerLayout(): [MixerLayout, (patch: Partial<MixerLayout>) => void] {
  const [layout, setLayout] = useState<MixerLayout>(() => {
    const width = viewportWidth();
    return { width, leftCollapsed: width < 1180, rightCollapsed: width < 1280, compact: width < 1280 };
  });
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const onResize = () => {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        const width = viewportWidth();
        setLayout((current) => ({ ...current, width, compact: width < 1280 }));
      }, 100);
    };
    window.addEventListener('resize', onResize);
    return () => {
      window.removeEventListener('resize', onResize);
      if (timer) clearTimeout(timer);
    };
  }, []);
  const patch = useCallback((change: Partial<MixerLayout>) => setLayout((current) => ({ ...current, ...change })), []);
  return [layout, patch];
}
