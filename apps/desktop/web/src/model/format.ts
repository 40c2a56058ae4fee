// The display formats of loudness, peaks, gain, duration and file size, shared by the
// library table, the inspector and the waveform views.

function isFiniteNumber(value: number | null | undefined): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

/** "-14.00 LUFS", "+0.50 LUFS", "0.00 LUFS"; "— LUFS" when missing or not finite. */
export function formatLufs(value: number | null | undefined): string {
  if (!isFiniteNumber(value)) return '— LUFS';
  return `${value > 0 ? '+' : ''}${value.toFixed(2)} LUFS`;
}

/** A sample peak: the LUFS form with the unit word "dBFS". */
export function formatDbfs(value: number | null | undefined): string {
  return formatLufs(value).replace('LUFS', 'dBFS');
}

/** "+0.20 dBTP"; "— dBTP" when missing or not finite. */
export function formatDbtp(value: number | null | undefined): string {
  if (!isFiniteNumber(value)) return '— dBTP';
  return `${value > 0 ? '+' : ''}${value.toFixed(2)} dBTP`;
}

/** A gain: "+0.00 dB" at zero, "-1.20 dB" below; "0.00 dB" when missing or not finite. */
export function formatGainDb(value: number | null | undefined): string {
  if (!isFiniteNumber(value)) return '0.00 dB';
  return `${value >= 0 ? '+' : ''}${value.toFixed(2)} dB`;
}

/** Whole minutes (not capped at 59), ":" and two-digit seconds; "0:00" for nothing. */
export function formatDuration(seconds: number | null | undefined): string {
  if (!isFiniteNumber(seconds) || seconds <= 0) return '0:00';
  const minutes = Math.floor(seconds / 60);
  const rest = Math.floor(seconds - minutes * 60);
  return `${minutes}:${String(rest).padStart(2, '0')}`;
}

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'] as const;

/** "1.5 KB", "42.0 MB"; "0 B" for zero and less. */
export function formatFileSize(bytes: number | null | undefined): string {
  if (!isFiniteNumber(bytes) || bytes <= 0) return '0 B';
  const index = Math.max(0, Math.min(3, Math.floor(Math.log(bytes) / Math.log(1024))));
  return `${(bytes / 1024 ** index).toFixed(1)} ${SIZE_UNITS[index]}`;
}

/** "WAV • 44.1k": the container in upper case and the sample rate in kHz, shortest form. */
export function formatContainerRate(container: string, sampleRate: number): string {
  return `${container.toUpperCase()} • ${String(sampleRate / 1000)}k`;
}
