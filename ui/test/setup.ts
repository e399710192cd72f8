import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

// waitFor and findBy wait for what the page does next, not for a speed: on a
// machine busy with a parallel build, a lazily loaded page can take longer
// than the default second to appear.
configure({ asyncUtilTimeout: 5000 });

afterEach(() => {
  cleanup();
  delete window.__WEBVIEW__;
  // The interface keeps its page in the address; every test starts on none.
  window.history.replaceState(null, '', window.location.pathname);
});
