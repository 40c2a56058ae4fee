import { X } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { cycleDialogFocus } from './focusCycle';

export interface ConfirmDialogProps {
  isOpen: boolean;
  title: string;
  description: string;
  confirmLabel?: string;
  cancelLabel?: string;
  variant?: 'primary' | 'danger';
  initialFocus?: 'cancel' | 'confirm' | 'input';
  inputLabel?: string;
  inputDefaultValue?: string;
  inputPlaceholder?: string;
  onConfirm: (value?: string) => void;
  onCancel: () => void;
}

const FOCUS_DELAY_MS = 20;
const FOCUSABLE =
  'button:not([disabled]), input:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** The heading id: the title lower-cased, every run outside a-z and 0-9 made one "-". */
export function dialogTitleId(title: string): string {
  return `confirm-dialog-title-${title.toLowerCase().replace(/[^a-z0-9]+/g, '-')}`;
}

export function ConfirmDialog({
  isOpen,
  title,
  description,
  confirmLabel = 'Confirm',
  cancelLabel = 'Cancel',
  variant = 'primary',
  initialFocus = 'cancel',
  inputLabel,
  inputDefaultValue = '',
  inputPlaceholder,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const [value, setValue] = useState(inputDefaultValue);
  const dialogRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const onCancelRef = useRef(onCancel);
  onCancelRef.current = onCancel;
  const isPrompt = inputLabel !== undefined;

  useEffect(() => {
    if (!isOpen) return undefined;
    setValue(inputDefaultValue);
    const previouslyFocused = document.activeElement as HTMLElement | null;

    const focusTimer = window.setTimeout(() => {
      if (isPrompt && initialFocus === 'input') inputRef.current?.focus();
      else if (initialFocus === 'confirm') confirmRef.current?.focus();
      else cancelRef.current?.focus();
    }, FOCUS_DELAY_MS);

    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        onCancelRef.current();
        return;
      }
      if (event.key !== 'Tab' || !dialogRef.current) return;
      cycleDialogFocus(event, dialogRef.current, Array.from(dialogRef.current.querySelectorAll<HTMLElement>(FOCUSABLE)));
    };
    window.addEventListener('keydown', onKeyDown);

    return () => {
      window.clearTimeout(focusTimer);
      window.removeEventListener('keydown', onKeyDown);
      if (previouslyFocused && previouslyFocused.isConnected && typeof previouslyFocused.focus === 'function') {
        previouslyFocused.focus();
      }
    };
  }, [isOpen, initialFocus, inputDefaultValue, inputLabel, isPrompt]);

  if (!isOpen) return null;

  const titleId = dialogTitleId(title);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (isPrompt) onConfirm(value);
    else onConfirm();
  };

  return (
    <div className="modal-backdrop" onClick={onCancel}>
      <div
        ref={dialogRef}
        className="modal-container pro-card"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onClick={(event) => event.stopPropagation()}
      >
        <div className="modal-header">
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="modal-close" aria-label="Close dialog" onClick={onCancel}>
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <p className="modal-description">{description}</p>
        <form className="modal-form" onSubmit={submit}>
          {isPrompt && (
            <>
              <label htmlFor="confirm-dialog-input">{inputLabel}</label>
              <input
                ref={inputRef}
                id="confirm-dialog-input"
                type="text"
                className="font-mono"
                value={value}
                placeholder={inputPlaceholder}
                onChange={(event) => setValue(event.target.value)}
                autoComplete="off"
                spellCheck={false}
              />
            </>
          )}
          <div className="modal-actions">
            <button ref={cancelRef} type="button" className="btn-secondary" onClick={onCancel}>
              {cancelLabel}
            </button>
            <button
              ref={confirmRef}
              type="submit"
              className={variant === 'danger' ? 'btn-danger' : 'primary-action'}
            >
              {confirmLabel}
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
