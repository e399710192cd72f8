// Builds the interface into dist/ for embedding: relative asset paths, no
// inline scripts or data URLs (the page runs under a strict content policy).
import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    target: 'safari15',
    sourcemap: false,
  },
  test: {
    environment: 'happy-dom',
    setupFiles: ['./test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'test/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // Other builds share the machine: a page test that draws long lists can
    // take several seconds of wall time there without being slow itself.
    testTimeout: 40_000,
  },
});
