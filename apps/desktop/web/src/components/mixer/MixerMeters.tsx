// The mixer's canvas displays: the deck's stereo meter, the master bus panel with its
// meter and readouts, and the master's peak/RMS history.
import { useEffect, useRef } from 'react';
import type { MeterState } from '../../model/mixer/channel';
import type { ScopePoint } from '../../model/mixer/channelStore';
import { drawMasterMeter, drawScopeHistory, drawStereoMeter } from './meterDrawing';
import { context2d, useCanvasSize } from './useCanvasSize';
import { signed } from './readouts';

// The canvas covers its box without sizing it: a canvas that took part in its box's size would
// grow the box with every pixel resize the observer makes.
const FILL = { position: 'absolute', inset: 0 } as const;

export interface StereoMeterProps {
  lPeak: number;
  rPeak: number;
  lRms: number;
  rRms: number;
  lHold: number;
  rHold: number;
  peakCeiling: number;
  normalized: boolean;
  simpleMode?: boolean;
}

export function StereoMeter(props: StereoMeterProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const size = useCanvasSize(boxRef, canvasRef, 40, 80);
  const { lPeak, rPeak, lRms, rRms, lHold, rHold, peakCeiling, normalized, simpleMode = false } = props;
  useEffect(() => {
    const ctx = size ? context2d(canvasRef.current) : null;
    if (!ctx || !size) return;
    drawStereoMeter(ctx, size.width, size.height, { lPeak, rPeak, lRms, rRms, lHold, rHold }, peakCeiling, normalized, simpleMode);
  }, [size, lPeak, rPeak, lRms, rRms, lHold, rHold, peakCeiling, normalized, simpleMode]);
  return (
    <div ref={boxRef} className="w-full h-full relative overflow-hidden bg-[#06080b] rounded-lg border border-cv-border/80">
      <canvas ref={canvasRef} className="w-full h-full block" style={FILL} data-testid="stereo-meter" />
    </div>
  );
}

export function ScopeHistory({ history, peakCeiling }: { history: readonly ScopePoint[]; peakCeiling: number }) {
  const boxRef = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const size = useCanvasSize(boxRef, canvasRef, 120, 40);
  useEffect(() => {
    const ctx = size ? context2d(canvasRef.current) : null;
    if (!ctx || !size) return;
    drawScopeHistory(ctx, size.width, size.height, history, peakCeiling);
  }, [size, history, peakCeiling]);
  return (
    <div ref={boxRef} className="w-full h-full relative overflow-hidden bg-[#080b0f] rounded border border-slate-800">
      <canvas ref={canvasRef} className="w-full h-full block" style={FILL} data-testid="scope-history" />
    </div>
  );
}

function MasterMeter({ meter, collapsed }: { meter: MeterState; collapsed: boolean }) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const width = collapsed ? 22 : 44;
  const height = collapsed ? 140 : 112;
  const { lPeak, rPeak, lRms, rRms } = meter;
  useEffect(() => {
    const ctx = context2d(canvasRef.current);
    if (!ctx) return;
    drawMasterMeter(ctx, width, height, { lPeak, rPeak, lRms, rRms }, collapsed);
  }, [lPeak, rPeak, lRms, rRms, collapsed, width, height]);
  return <canvas ref={canvasRef} width={width} height={height} data-testid="master-meter" />;
}

export interface MasterReadouts {
  peak: number;
  level: number;
  hold: number;
  breathing: number;
}

export function masterReadouts(meter: MeterState): MasterReadouts {
  const peak = Math.max(meter.lPeak, meter.rPeak);
  const level = (meter.lRms + meter.rRms) / 2;
  return { peak, level, hold: Math.max(meter.lHold, meter.rHold), breathing: Math.max(0, peak - level) };
}

export interface MasterBusPanelProps {
  masterMeter: MeterState;
  scopeHistory: readonly ScopePoint[];
  peakCeiling: number;
  monitorVolume: number;
  onUpdateMonitorVolume: (volume: number) => void;
  onResetClips: () => void;
  collapsed?: boolean;
  onToggleCollapse?: () => void;
}

export function MasterBusPanel(props: MasterBusPanelProps) {
  const { masterMeter, collapsed = false, onToggleCollapse, onResetClips, peakCeiling } = props;
  const { level, hold, breathing } = masterReadouts(masterMeter);
  if (collapsed) {
    return (
      <div className="flex flex-col items-center gap-2 py-2" data-testid="master-bus-collapsed">
        {onToggleCollapse && (
          <button
            type="button"
            aria-label="Expand master bus"
            title="Expand master bus inspector"
            onClick={onToggleCollapse}
            className="text-slate-400 hover:text-cyan-300"
          >
            ◧
          </button>
        )}
        <button
          type="button"
          aria-label="Reset master clips"
          title={masterMeter.clipped ? 'Clipping! Click to reset' : 'Master Level Guard'}
          onClick={onResetClips}
          className={`w-3 h-3 rounded-full ${masterMeter.clipped ? 'bg-red-500 ring-2 ring-red-400' : 'bg-slate-700'}`}
        />
        <MasterMeter meter={masterMeter} collapsed />
        <span className="font-mono text-[10px] text-slate-300">{hold <= -55 ? '-∞' : signed(hold, 1)}</span>
      </div>
    );
  }
  const holdColour = hold > 0 ? 'text-red-400' : hold > peakCeiling + 0.1 ? 'text-amber-400' : 'text-white';
  const percent = Math.round(props.monitorVolume * 100);
  return (
    <section className="flex flex-col gap-3 p-3" data-testid="master-bus">
      <header className="flex items-center gap-2">
        {onToggleCollapse && (
          <button
            type="button"
            aria-label="Collapse master bus"
            title="Collapse to compact meter rail"
            onClick={onToggleCollapse}
            className="text-slate-400 hover:text-cyan-300"
          >
            ◨
          </button>
        )}
        <h3 className="text-xs font-semibold text-slate-200 flex-1">Master Output Bus</h3>
        <button
          type="button"
          onClick={onResetClips}
          className={`text-[10px] font-mono px-2 py-0.5 rounded ${
            masterMeter.clipped ? 'bg-red-600 text-white' : 'bg-slate-800 text-slate-400'
          }`}
        >
          {masterMeter.clipped ? 'OVER 0dB' : '0dB GUARD'}
        </button>
      </header>
      <div className="flex gap-3 h-[132px] rounded-lg bg-[#121820] border border-slate-800 p-2">
        <MasterMeter meter={masterMeter} collapsed={false} />
        <div className="flex-1 grid grid-cols-1 grid-rows-[3fr_1fr] gap-0.5 text-[11px]">
          <dl className="grid grid-cols-1 gap-0.5">
            <div className="flex justify-between">
              <dt className="text-slate-400">Master LUFS:</dt>
              <dd className="font-mono text-white" data-testid="master-lufs">
                {level <= -55 ? '-∞ LUFS' : `${level.toFixed(1)} LUFS`}
              </dd>
            </div>
            <div className="flex justify-between">
              <dt className="text-slate-400">True Peak:</dt>
              <dd className={`font-mono ${holdColour}`} data-testid="master-true-peak">
                {hold <= -55 ? '-∞ dBTP' : `${signed(hold, 2)} dBTP`}
              </dd>
            </div>
            <div className="flex justify-between">
              <dt className="text-slate-400">Breathing DR:</dt>
              <dd className="font-mono text-white" data-testid="master-breathing">{`${breathing.toFixed(1)} dB`}</dd>
            </div>
          </dl>
          <div className="flex flex-col">
            <div className="flex justify-between">
              <span className="text-slate-400">Monitor Out</span>
              <span className="font-mono text-cyan-300">{`${percent}%`}</span>
            </div>
            <input
              type="range"
              min={0}
              max={100}
              step={1}
              value={percent}
              aria-label="Monitor Out"
              onChange={(event) => props.onUpdateMonitorVolume(Math.round(Number(event.target.value)) / 100)}
            />
          </div>
        </div>
      </div>
      <div className="rounded-lg bg-[#121820] border border-slate-800 p-2">
        <div className="flex justify-between text-[10px] text-slate-400 mb-1">
          <span>Volume Breathing (10s)</span>
          <span>Peak vs RMS</span>
        </div>
        <div className="h-16">
          <ScopeHistory history={props.scopeHistory} peakCeiling={peakCeiling} />
        </div>
      </div>
    </section>
  );
}
