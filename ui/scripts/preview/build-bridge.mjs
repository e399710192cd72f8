// Bundles the preview's sample native side (src/preview/windowNative.ts, over
// the tests' fake native side) into one classic script, OUT/bridge.js, that
// installs itself as the script bridge before the built interface starts.
//
//     node ui/scripts/preview/build-bridge.mjs OUT
import { resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const ui = fileURLToPath(new URL('../..', import.meta.url));
const out = resolve(process.argv[2] ?? resolve(ui, '../build/test/ui-preview-bridge'));

await build({
  configFile: false,
  root: ui,
  logLevel: 'warn',
  build: {
    outDir: out,
    emptyOutDir: false,
    copyPublicDir: false,
    target: 'safari15',
    minify: false,
    lib: {
      entry: resolve(ui, 'src/preview/windowNative.ts'),
      formats: ['iife'],
      name: 'palvoPreviewNative',
      fileName: () => 'bridge.js',
    },
  },
});
