// The application as src/main.tsx mounts it; loaded only after the stand-in shell is in place,
// since the page decides desktop mode when its first module loads.
import '../../src/styles/index.css';
import { createRoot } from 'react-dom/client';
import { App } from '../../src/app/App';
import { ErrorBoundary } from '../../src/app/ErrorBoundary';
import { startPageSession } from '../../src/app/pageSession';

export function mountApp(element: HTMLElement): void {
  const { session } = startPageSession();
  createRoot(element).render(
    <ErrorBoundary onRecover={session.reload}>
      <App session={session} />
    </ErrorBoundary>,
  );
}
