import { ShieldCheck, SlidersVertical, TriangleAlert, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { isDesktopShell } from '../../bridge/env';
import { clampWorkerCount } from '../../bridge/storage';
import './SettingsDialog.css';
import { cycleDialogFocus } from '../shell/focusCycle';

export interface SettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  workerCount: number;
  onWorkerCountChange: (value: number) => void;
  neutralizeReplayGain: boolean;
  onToggleReplayGain: (value: boolean) => void;
  allowFrameGain: boolean;
  onToggleFrameGain: (value: boolean) => void;
  enableNotifications: boolean;
  onToggleNotifications: (value: boolean) => void;
  openerRef?: RefObject<HTMLElement | null>;
}

const FOCUSABLE = 'button, a[href], input, select, textarea, [tabindex]:not([tabindex="-1"])';
const TITLE_ID = 'settings-dialog-title';

const SHORTCUTS: ReadonlyArray<[string, string]> = [
  ['Ctrl+O', ' Import Files'],
  ['Ctrl+Shift+O', ' Import Folder'],
  ['Ctrl+Enter', ' Start Batch'],
  ['↑ / ↓ / Space', ' Row & Select'],
];

/** Whether the shell grants notifications; a failed question counts as granted. */
async function notificationsGranted(): Promise<boolean> {
  try {
    const notification = await import('../../bridge/shell/notification');
    return await notification.isPermissionGranted();
  } catch (error) {
    console.error('Failed to check notification permission:', error);
    return true;
  }
}

/** Enabled and displayed: neither it nor a parent inside the dialog is hidden. */
function isCandidate(element: HTMLElement, dialog: HTMLElement): boolean {
  if ((element as HTMLButtonElement).disabled) return false;
  for (let node: HTMLElement | null = element; node && node !== dialog; node = node.parentElement) {
    if (node.hidden || window.getComputedStyle(node).display === 'none') return false;
  }
  return true;
}

/** Blocked notifications while the dialog is open in desktop mode with them enabled. */
function useNotificationsBlocked(isOpen: boolean, enabled: boolean): boolean {
  const [blocked, setBlocked] = useState(false);
  const active = isOpen && enabled && isDesktopShell;
  useEffect(() => {
    if (!active) return undefined;
    let current = true;
    void notificationsGranted().then((granted) => {
      if (current) setBlocked(!granted);
    });
    return () => {
      current = false;
      setBlocked(false);
    };
  }, [active]);
  return active && blocked;
}

/** Focus enters the dialog when it opens, cycles inside it, and goes back when it closes. */
function useDialogFocus(isOpen: boolean, onClose: () => void, dialogRef: RefObject<HTMLDivElement>, openerRef?: RefObject<HTMLElement | null>) {
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  useLayoutEffect(() => {
    if (!isOpen) return undefined;
    const active = document.activeElement;
    const returnTo =
      active instanceof HTMLElement && active !== document.body ? active : (openerRef?.current ?? null);
    dialogRef.current?.querySelector<HTMLElement>(FOCUSABLE)?.focus();
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        onCloseRef.current();
        return;
      }
      const dialog = dialogRef.current;
      if (event.key !== 'Tab' || !dialog) return;
      const candidates = Array.from(dialog.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((element) =>
        isCandidate(element, dialog),
      );
      cycleDialogFocus(event, dialog, candidates);
    };
    window.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('keydown', onKeyDown);
      if (returnTo && returnTo.isConnected) returnTo.focus();
    };
  }, [isOpen, dialogRef, openerRef]);
}

function ToggleRow(props: { id: string; label: string; note: string; aria: string; checked: boolean; onChange: (value: boolean) => void }) {
  return (
    <div className="settings-toggle-row">
      <label htmlFor={props.id}>
        <span className="settings-label">{props.label}</span>
        <span className="settings-note">{props.note}</span>
      </label>
      <input
        id={props.id}
        type="checkbox"
        aria-label={props.aria}
        checked={props.checked}
        onChange={(event) => props.onChange(event.target.checked)}
      />
    </div>
  );
}

/** The "Application Settings" dialog. */
export function SettingsDialog(props: SettingsDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const blocked = useNotificationsBlocked(props.isOpen, props.enableNotifications);
  useDialogFocus(props.isOpen, props.onClose, dialogRef, props.openerRef);
  if (!props.isOpen) return null;
  const workers = clampWorkerCount(props.workerCount);
  return (
    <div className="settings-overlay" onClick={props.onClose}>
      <div
        ref={dialogRef}
        className="pro-card settings-dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby={TITLE_ID}
        onClick={(event) => event.stopPropagation()}
      >
        <div className="settings-title-row">
          <SlidersVertical size={18} aria-hidden="true" />
          <h2 id={TITLE_ID}>Application Settings</h2>
          <button type="button" className="settings-close" aria-label="Close Settings Dialog" onClick={props.onClose}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <section className="settings-section">
          <div className="settings-range-head">
            <label htmlFor="settings-worker-count" className="settings-label">
              Parallel Analysis Concurrency
            </label>
            <span className="settings-value font-mono">{`${props.workerCount}${props.workerCount === 1 ? ' task' : ' tasks'}`}</span>
          </div>
          <input
            id="settings-worker-count"
            type="range"
            min={1}
            max={8}
            step={1}
            value={workers}
            aria-label="Worker concurrency slider"
            onChange={(event) => props.onWorkerCountChange(Number.parseInt(event.target.value, 10))}
          />
          <p className="settings-note">
            Controls bounded parallel analysis and batch export workers (1–8 threads) to balance speed and disk I/O.
          </p>
        </section>
        <section className="settings-section settings-toggles">
          <ToggleRow
            id="settings-replaygain"
            label="Neutralize Existing ReplayGain"
            note="Strips obsolete ReplayGain tags during output encode so DJ hardware will not double-amplify normalized tracks."
            aria="Neutralize existing ReplayGain tags"
            checked={props.neutralizeReplayGain}
            onChange={props.onToggleReplayGain}
          />
          <ToggleRow
            id="settings-frame-gain"
            label="Allow MP3 Lossless Frame Gain"
            note="Adjusts MP3 volume losslessly via MPEG global_gain frame headers in Preserve Dynamics mode without re-encoding audio."
            aria="Allow MP3 lossless frame gain"
            checked={props.allowFrameGain}
            onChange={props.onToggleFrameGain}
          />
          <ToggleRow
            id="settings-notifications"
            label="Desktop Notifications"
            note="Show an OS notification when background batch processing finishes while Corvantis is minimized or in the background."
            aria="Enable desktop notifications"
            checked={props.enableNotifications}
            onChange={props.onToggleNotifications}
          />
        </section>
        {blocked && (
          <p className="settings-warning" role="status">
            <TriangleAlert size={14} aria-hidden="true" />
            OS desktop notifications are currently blocked or awaiting permission. Enable notifications for Corvantis
            in your system settings to receive background batch alerts.
          </p>
        )}
        <section className="settings-section settings-shortcuts">
          {SHORTCUTS.map(([keys, action]) => (
            <div key={keys}>
              <kbd className="font-mono">{keys}</kbd>
              {action}
            </div>
          ))}
        </section>
        <p className="settings-offline">
          <ShieldCheck size={14} aria-hidden="true" />
          Local-First Air-Gapped Mode: Zero telemetry or audio data leaves your machine.
        </p>
        <button type="button" className="primary-action settings-done" onClick={props.onClose}>
          Done
        </button>
      </div>
    </div>
  );
}
