import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';
import settings from '../core/pkg/buildsettings/settings.json';

export default defineConfig({
  // Relative references let the same files work at "/" and below the portal's path prefix.
  base: './',
  plugins: [
    react(),
    {
      name: 'product-title',
      transformIndexHtml: (html) => html.replace('{{title}}', settings.product_title),
    },
  ],
  resolve: { alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) } },
  build: { sourcemap: true, reportCompressedSize: false, chunkSizeWarningLimit: 2000 },
  server: { proxy: { '/api': process.env.KORVEND_URL ?? 'http://127.0.0.1:8080' } },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/testing/setup.ts'],
    testTimeout: 60_000,
    maxWorkers: 2,
  },
});
