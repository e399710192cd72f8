// The interface root: asks the native side for its start-up data once, then
// shows the page (the gallery of shared components with "?gallery").
import { useEffect, useRef, useState } from 'react';
import { commandApi, errorText, type BootstrapView } from './bridge';
import { Gallery } from './Gallery';
import { I18nProvider } from './i18n/I18nProvider';
import { StartPage } from './StartPage';

type Boot = { state: 'loading' } | { state: 'ready'; view: BootstrapView } | { state: 'failed'; message: string };

function wantsGallery(): boolean {
  return new URLSearchParams(window.location.search).has('gallery');
}

export function App() {
  const [boot, setBoot] = useState<Boot>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);
  // One call per attempt, even where effects run twice (development checks).
  const request = useRef<{ attempt: number; answer: Promise<BootstrapView> } | null>(null);

  useEffect(() => {
    if (request.current?.attempt !== attempt) request.current = { attempt, answer: commandApi.bootstrap() };
    let live = true;
    request.current.answer.then(
      (view) => live && setBoot({ state: 'ready', view }),
      (error: unknown) => live && setBoot({ state: 'failed', message: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [attempt]);

  if (boot.state === 'loading') {
    return (
      <div className="app-loading">
        <strong>Palvo</strong>
        <span>Preparing your workspace…</span>
        <div className="loading-track">
          <i />
        </div>
      </div>
    );
  }
  if (boot.state === 'failed') {
    return (
      <div className="app-loading is-error">
        <strong>Palvo could not start</strong>
        <span>{boot.message}</span>
        <button
          type="button"
          onClick={() => {
            setBoot({ state: 'loading' });
            setAttempt((n) => n + 1);
          }}
        >
          Try again
        </button>
      </div>
    );
  }
  return (
    <I18nProvider lang={boot.view.language}>
      {wantsGallery() ? <Gallery boot={boot.view} /> : <StartPage boot={boot.view} />}
    </I18nProvider>
  );
}
