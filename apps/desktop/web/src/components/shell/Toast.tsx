/** The passing notice: a live region at the lower right, empty while there is no message. */
export function Toast({ message }: { message: string | null }) {
  return (
    <div className="app-toast" role="status" aria-live="polite">
      {message ?? ''}
    </div>
  );
}
