// The last line of defence: a fault while drawing the interface shows what went wrong and a
// way back instead of an empty window.
import { AlertTriangle, RotateCcw } from 'lucide-react';
import { Component, Fragment, type ErrorInfo, type ReactNode } from 'react';

export interface ErrorBoundaryProps {
  children: ReactNode;
  /**
   * Called when the user asks for the interface again; the children are drawn afresh once
   * what it answers has settled (the library is back).
   */
  onRecover?: () => Promise<void> | void;
}

interface ErrorBoundaryState {
  error: unknown;
  /** Counts the recoveries; the children are mounted afresh for each. */
  attempt: number;
  /** A recovery waits for the library to be back. */
  recovering: boolean;
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  return String(error);
}

export class ErrorBoundary extends Component<ErrorBoundaryProps, ErrorBoundaryState> {
  state: ErrorBoundaryState = { error: null, attempt: 0, recovering: false };

  static getDerivedStateFromError(error: unknown): Partial<ErrorBoundaryState> {
    return { error: error ?? new Error('Unknown error') };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('The interface stopped drawing:', error, info.componentStack);
  }

  private readonly redraw = () => this.setState(({ attempt }) => ({ error: null, attempt: attempt + 1, recovering: false }));

  private readonly recover = () => {
    const pending = this.props.onRecover?.();
    if (!pending) {
      this.redraw();
      return;
    }
    this.setState({ recovering: true });
    pending.catch(() => undefined).finally(this.redraw);
  };

  render() {
    const { error, attempt, recovering } = this.state;
    if (error === null) return <Fragment key={attempt}>{this.props.children}</Fragment>;
    return (
      <main className="app-error">
        <section className="app-error-panel" role="alert" aria-labelledby="app-error-title">
          <AlertTriangle size={28} aria-hidden="true" />
          <h1 id="app-error-title">Corvantis ran into a problem</h1>
          <p>The interface stopped drawing. Your library is kept in its last saved state.</p>
          <p className="app-error-detail font-mono">{messageOf(error)}</p>
          <button type="button" className="primary-action" onClick={this.recover} disabled={recovering} aria-busy={recovering}>
            <RotateCcw size={14} aria-hidden="true" />
            Reload the interface
          </button>
        </section>
      </main>
    );
  }
}
