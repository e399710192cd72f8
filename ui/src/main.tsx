// Entry point: the start-up record asked for at once, then the stylesheet,
// the providers and the interface root.
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './App';
import { commandApi } from './bridge';
import { ToastProvider } from './toast/ToastProvider';
import './styles/index.css';

// Asked before the first render: the native side reads the settings while
// React draws the loading screen, and the first screen follows sooner. A
// failure is shown by the root, which takes this call over.
const startup = commandApi.bootstrap();
startup.catch(() => undefined);

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ToastProvider>
        <App startup={startup} />
      </ToastProvider>
    </StrictMode>,
  );
}
