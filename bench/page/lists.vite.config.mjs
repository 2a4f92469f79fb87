// Builds bench/page/lists.ts with the page's own sources into one script
// (bench.py: npx vite build --config ../bench/page/lists.vite.config.mjs,
// from frontend/, with ORNAVE_BENCH_LISTS_OUT the folder to write to).
import { fileURLToPath } from 'node:url';

export default {
  logLevel: 'warn',
  publicDir: false,
  define: { __APP_VERSION__: JSON.stringify('bench') },
  build: {
    outDir: process.env.ORNAVE_BENCH_LISTS_OUT,
    emptyOutDir: true,
    target: 'es2022',
    minify: false,
    lib: {
      entry: fileURLToPath(new URL('./lists.ts', import.meta.url)),
      formats: ['iife'],
      name: 'ornaveBenchLists',
      fileName: () => 'lists.js',
    },
  },
};
