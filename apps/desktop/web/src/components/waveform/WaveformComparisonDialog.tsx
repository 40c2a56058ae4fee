// The source and the processed output stacked on one amplitude scale and one time window,
// with zoom, pan, a time cursor and per-bin peak read-outs.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invokeCommand } from '../../bridge/commands';
import { isDesktopShell } from '../../bridge/env';
import { errorText } from '../../bridge/errors';
import { randomUuid } from '../../bridge/uuid';
import { isStaleOutput } from '../../model/session/trackStates';
import type { TrackItem } from '../../model/trackItem';
import { formatDbtp, formatLufs } from '../../model/format';
import { demoPreview } from '../../model/waveform/demo';
import {
  binLengthSeconds,
  binSamplePeakDbfs,
  formatTimeLabel,
  INVALID_PREVIEW_MESSAGE,
  INVALID_PREVIEW_TEXT,
  isValidPreview,
  previewDurationSeconds,
  type WaveformPreview,
} from '../../model/waveform/preview';
import {
  clampPan,
  comparisonCeilingDbtp,
  comparisonScale,
  comparisonWindow,
  DEMO_CEILING_DBTP,
  DEMO_CURSOR_SECONDS,
  demoWaveformsAllowed,
  isDemoPath,
  OUTPUT_COLOR,
  SOURCE_COLOR,
  zoomIn,
  zoomOut,
} from '../../model/waveform/views';
import { WaveformLane } from './WaveformLane';
import './waveform.css';
import { cycleDialogFocus } from '../shell/focusCycle';

export interface WaveformComparisonDialogProps {
  track: TrackItem;
  onClose: () => void;
}

const PAN_BUTTON_STEP = 0.2;
const PAN_KEY_STEP = 0.1;
const WHEEL_PAN_PX = 1000;
const FOCUSABLE = 'button:not([disabled]), input:not([disabled])';
const TITLE_ID = 'waveform-comparison-title';

export const BROWSER_ONLY_TEXT = 'Waveform preview requires the native desktop app. Browser demo audio is simulated.';

interface Previews {
  source: WaveformPreview | null;
  output: WaveformPreview | null;
  sourceError: string;
  outputError: string;
  loading: boolean;
}

const EMPTY: Previews = { source: null, output: null, sourceError: '', outputError: '', loading: false };

function peakReadout(preview: WaveformPreview | null, cursor: number): string {
  const peak = preview ? binSamplePeakDbfs(preview, cursor) : null;
  return peak === null ? '—' : `${peak.toFixed(1)} dBFS`;
}

function durationLine(preview: WaveformPreview): string {
  const binMs = binLengthSeconds(preview) * 1000;
  return `Decoded duration: ${previewDurationSeconds(preview).toFixed(3)} s · Envelope bin: ${binMs.toFixed(1)} ms`;
}

function isTextEntry(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement;
}

/** Loads both previews of a run: the source, then (with the same request id) the output. */
function useComparisonPreviews(track: TrackItem, setCursor: (seconds: number | null) => void): Previews {
  const [previews, setPreviews] = useState<Previews>(EMPTY);
  const trackRef = useRef(track);
  trackRef.current = track;
  const sourcePath = track.source.path;
  const fingerprint = track.source.fingerprint;
  const passId = track.completedOutput?.passId ?? null;

  useEffect(() => {
    const current = trackRef.current;
    const output = current.completedOutput ?? null;
    setPreviews(EMPTY);
    setCursor(null);
    if (!isDesktopShell) {
      if (demoWaveformsAllowed() && isDemoPath(sourcePath)) {
        const name = current.source.fileName;
        const ceiling = comparisonCeilingDbtp(current) ?? DEMO_CEILING_DBTP;
        setPreviews({
          ...EMPTY,
          source: demoPreview(name, 'source', DEMO_CEILING_DBTP),
          output: output ? demoPreview(name, 'output', ceiling) : null,
        });
        setCursor(DEMO_CURSOR_SECONDS);
      } else {
        setPreviews({ ...EMPTY, sourceError: BROWSER_ONLY_TEXT });
      }
      return undefined;
    }
    const requestId = randomUuid();
    let live = true;
    const update = (change: Partial<Previews>) => {
      if (live) setPreviews((old) => ({ ...old, ...change }));
    };
    update({ loading: true });
    void (async () => {
      // Replies pass the strip's validity test; one that fails it shows the strip's text.
      try {
        const source = await invokeCommand<unknown>('get_waveform', { path: sourcePath, fingerprint, requestId });
        if (!isValidPreview(source, fingerprint)) {
          update({ sourceError: INVALID_PREVIEW_TEXT, loading: false });
          return;
        }
        update({ source });
      } catch (error) {
        update({ sourceError: errorText(error), loading: false });
        return;
      }
      if (output) {
        try {
          const args = { path: output.path, fingerprint: output.fingerprint, requestId };
          const reply = await invokeCommand<unknown>('get_waveform', args);
          if (isValidPreview(reply, output.fingerprint)) update({ output: reply });
          else update({ outputError: INVALID_PREVIEW_MESSAGE });
        } catch (error) {
          update({ outputError: errorText(error) });
        }
      }
      update({ loading: false });
    })();
    return () => {
      live = false;
      invokeCommand('cancel_waveform', { requestId }).catch(() => undefined);
    };
  }, [sourcePath, fingerprint, passId, setCursor]);
  return previews;
}

export function WaveformComparisonDialog({ track, onClose }: WaveformComparisonDialogProps) {
  const [zoom, setZoom] = useState(1);
  const [pan, setPan] = useState(0);
  const [cursor, setCursorState] = useState<number | null>(null);
  const panelRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  const zoomRef = useRef(zoom);
  zoomRef.current = zoom;
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;

  const resetView = useCallback((seconds: number | null) => {
    setZoom(1);
    setPan(0);
    setCursorState(seconds);
  }, []);
  const { source, output, sourceError, outputError, loading } = useComparisonPreviews(track, resetView);

  // Focus moves to "Close" on opening and back to where it was on closing.
  useEffect(() => {
    const previous = document.activeElement as HTMLElement | null;
    closeRef.current?.focus();
    return () => {
      if (previous && previous.isConnected) previous.focus();
    };
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        onCloseRef.current();
        return;
      }
      if (event.key === 'Tab') {
        cycleFocus(event, panelRef.current);
        return;
      }
      if (isTextEntry(event.target)) return;
      if (event.key === 'ArrowLeft') setPan((value) => clampPan(value - PAN_KEY_STEP));
      else if (event.key === 'ArrowRight') setPan((value) => clampPan(value + PAN_KEY_STEP));
      else if (event.key === '+' || event.key === '=') setZoom(zoomIn);
      else if (event.key === '-') setZoom(zoomOut);
      else return;
      event.preventDefault();
    };
    document.addEventListener('keydown', onKeyDown);
    return () => document.removeEventListener('keydown', onKeyDown);
  }, []);

  // React's wheel handlers are passive; Ctrl+wheel must stop the page's own zoom.
  useEffect(() => {
    const panel = panelRef.current;
    if (!panel) return undefined;
    const onWheel = (event: WheelEvent) => {
      if (event.ctrlKey || event.metaKey) {
        event.preventDefault();
        setZoom(event.deltaY < 0 ? zoomIn : zoomOut);
      } else if (zoomRef.current > 1 && event.deltaX !== 0) {
        setPan((value) => clampPan(value + event.deltaX / WHEEL_PAN_PX));
      }
    };
    panel.addEventListener('wheel', onWheel, { passive: false });
    return () => panel.removeEventListener('wheel', onWheel);
  }, []);

  const handlePanDelta = useCallback((delta: number) => {
    if (zoomRef.current > 1) setPan((value) => clampPan(value + delta));
  }, []);

  const { start, end } = comparisonWindow(source, output, zoom, pan);
  const scale = comparisonScale(source, output);
  const ceilingDbtp = comparisonCeilingDbtp(track);
  const ceilingAmplitude = ceilingDbtp === null ? null : 10 ** (ceilingDbtp / 20);
  const completed = track.completedOutput ?? null;
  const mismatch = completed !== null && completed.sourceFingerprint !== track.source.fingerprint;
  const verification = track.verification ?? null;
  const analysis = track.analysis ?? null;
  const noSource = source === null;
  const durationsDiffer =
    source !== null && output !== null && previewDurationSeconds(source) !== previewDurationSeconds(output);
  const rangeValue = cursor === null ? start : Math.min(end, Math.max(start, cursor));

  return (
    <div className="waveform-backdrop">
      <div
        ref={panelRef}
        className={`waveform-panel ai-loading-container${loading ? ' is-active' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={TITLE_ID}
      >
        <div className="waveform-panel-header">
          <h2 id={TITLE_ID}>Waveform comparison</h2>
          <button ref={closeRef} type="button" className="waveform-button" onClick={onClose}>
            Close
          </button>
        </div>
        <p className="waveform-subtitle">
          <strong>{track.source.fileName}</strong>
          {` · Actual decoded audio · shared amplitude scale ±${scale.toFixed(2)} · alignment not verified`}
        </p>
        {isStaleOutput(track) && <p role="status">This output belongs to previous processing settings.</p>}
        {mismatch && (
          <p className="waveform-alert" role="alert">
            This output was produced from a different source fingerprint. These lanes are not a verified before/after pair.
          </p>
        )}
        {completed && (
          <p>{`Output pass: ${completed.mode}, target ${String(completed.targetLufs)} LUFS, ceiling ${String(completed.ceilingDbtp)} dBTP.`}</p>
        )}
        {cursor !== null && (
          <div className="waveform-readout">
            <span>{`Cursor: ${formatTimeLabel(cursor)}`}</span>
            <span>{`Source bin sample peak: ${peakReadout(source, cursor)}`}</span>
            <span>{`Output bin sample peak: ${peakReadout(output, cursor)}`}</span>
          </div>
        )}
        <div className="waveform-controls">
          {source && (
            <label className="waveform-range">
              Inspect time
              <input
                type="range"
                min={start}
                max={end}
                step={Math.max(0.001, binLengthSeconds(source))}
                aria-label="Waveform inspection time"
                aria-valuetext={formatTimeLabel(cursor ?? start)}
                value={rangeValue}
                onChange={(event) => setCursorState(Number(event.target.value))}
              />
            </label>
          )}
          {[2, 4, 8].map((level) => (
            <button
              key={level}
              type="button"
              className="waveform-button"
              aria-pressed={zoom === level}
              disabled={noSource}
              onClick={() => setZoom(level)}
            >
              {`${level}x`}
            </button>
          ))}
          <button type="button" className="waveform-button" disabled={noSource || zoom <= 1} onClick={() => setZoom(zoomOut)}>
            Zoom out
          </button>
          <button type="button" className="waveform-button" disabled={noSource || zoom >= 8} onClick={() => setZoom(zoomIn)}>
            Zoom in
          </button>
          <button
            type="button"
            className="waveform-button"
            disabled={pan <= 0 || zoom === 1}
            onClick={() => setPan((value) => clampPan(value - PAN_BUTTON_STEP))}
          >
            Earlier
          </button>
          <button
            type="button"
            className="waveform-button"
            disabled={pan >= 1 || zoom === 1}
            onClick={() => setPan((value) => clampPan(value + PAN_BUTTON_STEP))}
          >
            Later
          </button>
          <button
            type="button"
            className="waveform-button"
            onClick={() => {
              setZoom(1);
              setPan(0);
            }}
          >
            Fit track
          </button>
          <span className="waveform-window">{`${formatTimeLabel(start)} – ${formatTimeLabel(end)}`}</span>
        </div>
        {loading && <p role="status">Reading audio locally…</p>}
        {sourceError !== '' && (
          <p className="waveform-alert" role="alert">
            {sourceError}
          </p>
        )}
        <h3>Original</h3>
        <p>
          {`Integrated ${formatLufs(analysis?.integratedLufs)} · DJ representative ${formatLufs(analysis?.representativeDjLufs)} · true peak ${formatDbtp(analysis?.truePeakDbtp)}`}
        </p>
        {source && (
          <>
            <WaveformLane
              data={source}
              start={start}
              end={end}
              scale={scale}
              color={SOURCE_COLOR}
              label="Original"
              cursorTime={cursor}
              onCursorMove={setCursorState}
              onPanDelta={handlePanDelta}
            />
            <p className="waveform-note">{durationLine(source)}</p>
          </>
        )}
        <h3>Processed output</h3>
        {completed ? (
          <p>
            {`Integrated ${formatLufs(verification?.outputIntegratedLufs)} · DJ representative ${formatLufs(verification?.outputRepresentativeDjLufs)} · true peak ${formatDbtp(verification?.outputTruePeakDbtp)}`}
          </p>
        ) : (
          <p>No processed output yet. Process this track to compare actual audio.</p>
        )}
        {outputError !== '' && (
          <p className="waveform-alert" role="alert">
            {`Output preview unavailable: ${outputError}`}
          </p>
        )}
        {output && (
          <>
            <WaveformLane
              data={output}
              start={start}
              end={end}
              scale={scale}
              color={OUTPUT_COLOR}
              label="Processed output"
              ceilingAmplitude={ceilingAmplitude}
              cursorTime={cursor}
              onCursorMove={setCursorState}
              onPanDelta={handlePanDelta}
            />
            <p className="waveform-note">
              {durationLine(output)}
              {durationsDiffer && ' · Source and output durations differ; no stretching or trimming applied.'}
            </p>
          </>
        )}
        <p className="waveform-note">
          Overview envelope only. Zoom does not add sample detail. Sample amplitudes are not a true-peak detector. Dashed
          reference and highlights compare sample peaks with the chosen ceiling amplitude; they do not establish true-peak
          compliance.
        </p>
        {(verification?.warnings ?? []).map((warning, index) => (
          <p key={`${index}-${warning}`} className="waveform-warning">
            {warning}
          </p>
        ))}
      </div>
    </div>
  );
}

/** Keeps Tab and Shift+Tab inside the panel: past the last goes to the first and back. */
function cycleFocus(event: KeyboardEvent, panel: HTMLElement | null): void {
  if (!panel) return;
  cycleDialogFocus(event, panel, Array.from(panel.querySelectorAll<HTMLElement>(FOCUSABLE)));
}
