// The mixer's toast message: showing one replaces the current one, and it goes 2800 ms after it was
// shown unless another replaced it.
import { useCallback, useEffect, useRef, useState } from 'react';

export const TOAST_MS = 2800;

export function useMixerToast(): [string | null, (message: string) => void] {
  const [message, setMessage] = useState<string | null>(null);
  const serial = useRef(0);
  useEffect(() => () => void (serial.current += 1), []);
  const show = useCallback((text: string) => {
    serial.current += 1;
    const mine = serial.current;
    setMessage(text);
    setTimeout(() => {
      if (serial.current === mine) setMessage(null);
    }, TOAST_MS);
  }, []);
  return [message, show];
}
