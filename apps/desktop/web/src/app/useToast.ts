import { useCallback, useEffect, useRef, useState } from 'react';

export const TOAST_DURATION_MS = 4000;

/** One transient message; a newer one replaces it and restarts the 4 s. */
export function useToast() {
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<number | undefined>(undefined);

  const showToast = useCallback((text: string) => {
    window.clearTimeout(timer.current);
    setMessage(text);
    timer.current = window.setTimeout(() => setMessage(null), TOAST_DURATION_MS);
  }, []);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  return { toastMessage: message, showToast };
}
