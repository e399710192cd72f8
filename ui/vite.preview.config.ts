// Builds the development preview of the pages (preview.html) on its own;
// the program's own build (vite.config.ts) never includes it.
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: '../build/test/ui-preview',
    emptyOutDir: true,
    rollupOptions: { input: 'preview.html' },
  },
});
