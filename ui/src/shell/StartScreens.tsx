// The screens before the interface can run; English only, since the
// language is not known until the start-up record arrives.
import { RefreshCw } from 'lucide-react';
import { BrandMark } from './BrandMark';

export function LoadingScreen() {
  return (
    <div className="app-loading">
      <div className="loading-orb">
        <BrandMark />
      </div>
      <strong>Palvo</strong>
      <span>Preparing your computer care workspace…</span>
      <div className="loading-track">
        <i />
      </div>
    </div>
  );
}

export function StartFailureScreen({ message }: { message: string }) {
  return (
    <div className="app-loading is-error">
      <div className="loading-orb">
        <BrandMark />
      </div>
      <strong>Palvo could not start</strong>
      <span>{message}</span>
      <button type="button" onClick={() => window.location.reload()}>
        <RefreshCw size={14} aria-hidden="true" />
        Try again
      </button>
    </div>
  );
}
