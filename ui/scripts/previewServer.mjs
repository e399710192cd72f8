// Builds the pages preview, serves it on 127.0.0.1 and opens the system's
// Chromium (or $CHROMIUM) for the scripts that look at or measure the pages.
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build, preview } from 'vite';

const ui = fileURLToPath(new URL('..', import.meta.url));
const config = fileURLToPath(new URL('../vite.preview.config.ts', import.meta.url));
const executablePath = process.env.CHROMIUM ?? '/usr/bin/chromium';

/** Runs `use(base, browser)` with the preview page's address and a browser; closes both after. */
export async function withPreview(use) {
  await build({ configFile: config, root: ui, logLevel: 'warn' });
  const server = await preview({ configFile: config, root: ui, preview: { host: '127.0.0.1', port: 0, strictPort: false } });
  const address = server.httpServer.address();
  const base = `http://127.0.0.1:${typeof address === 'object' && address ? address.port : 4173}/preview.html`;
  const browser = await chromium.launch({ executablePath, args: ['--no-sandbox', '--font-render-hinting=none'] });
  try {
    return await use(base, browser);
  } finally {
    await browser.close();
    await new Promise((done) => server.httpServer.close(done));
  }
}
