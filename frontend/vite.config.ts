/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The page runs under a content-security policy without 'unsafe-inline', served both from
// tessary://localhost/ (desktop) and http://127.0.0.1:PORT/ (headless): every script must be
// a file, and asset URLs must be absolute from the root.
export default defineConfig({
  base: '/',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    sourcemap: false,
    // One script for the whole page (it is read from the executable, not the network); its
    // gzipped size is what bench/ui_frame reports.
    chunkSizeWarningLimit: 800,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    testTimeout: 30_000,
    restoreMocks: true,
  },
});
