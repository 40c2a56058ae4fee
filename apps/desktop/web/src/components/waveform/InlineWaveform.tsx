// The compact strip under the library table: the decoded envelope of the chosen track's
// source ("Before") or of its processed output ("After").
import { LoaderCircle } from 'lucide-react';
import { useEffect, useState } from 'react';
import { invokeCommand } from '../../bridge/commands';
import { isDesktopShell } from '../../bridge/env';
import { errorText } from '../../bridge/errors';
import { randomUuid } from '../../bridge/uuid';
import type { TrackItem } from '../../model/trackItem';
import { demoPreview } from '../../model/waveform/demo';
import {
  INVALID_PREVIEW_TEXT,
  isValidPreview,
  previewDurationSeconds,
  type WaveformPreview,
} from '../../model/waveform/preview';
import {
  AFTER_COLOR,
  DEMO_CEILING_DBTP,
  demoWaveformsAllowed,
  isDemoOutputPath,
  isDemoPath,
  lastPathComponent,
  pairKey,
  SOURCE_COLOR,
  stripCaption,
  stripScale,
  stripStatus,
} from '../../model/waveform/views';
import { WaveformLane } from './WaveformLane';
import './waveform.css';

export interface InlineWaveformProps {
  track: TrackItem;
  /** True while a batch processes or the comparison dialog is open: start nothing new. */
  suspended: boolean;
  onExpand: () => void;
}

interface StripState {
  key: string;
  preview: WaveformPreview | null;
  error: string;
  loading: boolean;
}

export { INVALID_PREVIEW_TEXT };

/** Loads the preview of one path and fingerprint; a new pair, a pause or a retry ends the run. */
function useStripPreview(path: string, fingerprint: string, paused: boolean, retry: number): StripState | null {
  const [state, setState] = useState<StripState | null>(null);
  useEffect(() => {
    if (paused) return undefined;
    const key = pairKey(path, fingerprint);
    if (!isDesktopShell) {
      if (demoWaveformsAllowed() && isDemoPath(path)) {
        const variant = isDemoOutputPath(path) ? 'output' : 'source';
        const preview = demoPreview(lastPathComponent(path), variant, DEMO_CEILING_DBTP);
        setState({ key, preview, error: '', loading: false });
      }
      return undefined;
    }
    const requestId = randomUuid();
    let live = true;
    setState((old) => ({ key, preview: old?.key === key ? old.preview : null, error: '', loading: true }));
    invokeCommand<unknown>('get_waveform', { path, fingerprint, requestId }).then(
      (reply) => {
        if (!live) return;
        if (isValidPreview(reply, fingerprint)) setState({ key, preview: reply, error: '', loading: false });
        else setState({ key, preview: null, error: INVALID_PREVIEW_TEXT, loading: false });
      },
      (error: unknown) => {
        if (live) setState({ key, preview: null, error: errorText(error), loading: false });
      },
    );
    return () => {
      live = false;
      invokeCommand('cancel_waveform', { requestId }).catch(() => undefined);
    };
  }, [path, fingerprint, paused, retry]);
  return state;
}

export function InlineWaveform({ track, suspended, onExpand }: InlineWaveformProps) {
  const [view, setView] = useState<'before' | 'after'>('before');
  const [fitKey, setFitKey] = useState<string | null>(null);
  const [retry, setRetry] = useState(0);

  const output = track.completedOutput ?? null;
  const after = view === 'after' && output !== null;
  const shownPath = after ? output.path : track.source.path;
  const shownFingerprint = after ? output.fingerprint : track.source.fingerprint;
  const key = pairKey(shownPath, shownFingerprint);
  const waiting = !after && (track.stage === 'Queued' || track.stage === 'Analyzing');
  const paused = suspended || waiting;
  const state = useStripPreview(shownPath, shownFingerprint, paused, retry);

  const current = state?.key === key ? state : null;
  const preview = current?.preview ?? null;
  const error = current?.error ?? '';
  const loading = !paused && isDesktopShell && (state?.key !== key || state.loading);
  const fit = fitKey === key;
  const scale = stripScale(preview, fit);
  const mismatch = after && output.sourceFingerprint !== track.source.fingerprint;
  const status = stripStatus(waiting, suspended, loading);
  const caption = stripCaption({ preview, after, fit, scale, output });
  const captionLine = status !== '' ? status : caption;
  const fileName = lastPathComponent(shownPath);
  const canShow = isDesktopShell || (demoWaveformsAllowed() && isDemoPath(shownPath));

  let plot;
  if (mismatch) {
    plot = (
      <p className="waveform-alert" role="alert">
        This output belongs to a different source fingerprint; this pair is not verified.
      </p>
    );
  } else if (!canShow) {
    plot = <p className="waveform-pending">Native desktop required for real waveforms. Browser measurements are simulated.</p>;
  } else if (preview) {
    plot = (
      <WaveformLane
        data={preview}
        start={0}
        end={previewDurationSeconds(preview)}
        scale={scale}
        color={after ? AFTER_COLOR : SOURCE_COLOR}
        label={`${after ? 'Processed' : 'Original'} ${fileName}`}
        compact
      />
    );
  } else if (error !== '' && !suspended) {
    plot = (
      <p className="waveform-alert" role="alert">
        {error}{' '}
        <button type="button" className="waveform-button" onClick={() => setRetry((count) => count + 1)}>
          Retry waveform
        </button>
      </p>
    );
  } else {
    plot = (
      <p className="waveform-pending">
        {!suspended && (waiting || loading) && <LoaderCircle className="waveform-spinner" size={14} aria-hidden="true" />}
        {status !== '' ? status : 'No waveform available.'}
      </p>
    );
  }

  return (
    <section
      className="inline-waveform"
      aria-label={after ? 'Processed audio waveform' : 'Original audio waveform'}
      aria-busy={loading}
    >
      <div className="inline-waveform-header">
        <div className="inline-waveform-title">
          <strong>{after ? 'After · Processed output' : 'Before · Original waveform'}</strong>
          <span className="inline-waveform-file" title={shownPath}>
            {fileName}
          </span>
        </div>
        <div className="inline-waveform-actions">
          <button type="button" className="waveform-button" aria-pressed={!after} onClick={() => setView('before')}>
            Before
          </button>
          <button
            type="button"
            className="waveform-button"
            aria-pressed={after}
            disabled={output === null}
            onClick={() => setView('after')}
          >
            After
          </button>
          <button
            type="button"
            className="waveform-button"
            aria-pressed={fit}
            disabled={preview === null}
            onClick={() => setFitKey(fit ? null : key)}
          >
            {fit ? 'Reset amplitude' : 'Fit amplitude'}
          </button>
          <button type="button" className="waveform-button" onClick={onExpand}>
            Expand comparison
          </button>
        </div>
      </div>
      <div className="inline-waveform-plot">{plot}</div>
      <p className="inline-waveform-caption" title={captionLine}>
        {captionLine}
      </p>
    </section>
  );
}
