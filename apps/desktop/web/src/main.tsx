// The style sheet comes first: its cascade-layer order must open the bundled CSS, before any
// component's own sheet names a layer.
import './styles/index.css';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { ErrorBoundary } from './app/ErrorBoundary';
import { startPageSession } from './app/pageSession';
import { requestSavedLibrarySessionEarly } from './bridge/commands';

requestSavedLibrarySessionEarly();
const rootElement = document.getElementById('root');
if (!rootElement) throw new Error('Failed to find root element');
// The library lives as long as the page; a reload of the interface after a fault keeps it.
const { session } = startPageSession();
createRoot(rootElement).render(
  <ErrorBoundary onRecover={session.reload}>
    <App session={session} />
  </ErrorBoundary>,
);
