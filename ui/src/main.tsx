// Entry point: the start-up record asked for first (./startup), then the
// stylesheet, the providers and the interface root.
import { deletions, startup } from './startup';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { ToastProvider } from './toast/ToastProvider';
import './styles/index.css';

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ToastProvider>
        <App startup={startup} deletions={deletions} />
      </ToastProvider>
    </StrictMode>,
  );
}
