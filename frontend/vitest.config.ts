// The page's unit tests: jsdom, every *.test.ts under src. Apart from
// vite.config.ts, which holds only the bundle's build settings.
import { defineConfig } from 'vitest/config';
import { packageVersion } from './vite.config';

export default defineConfig({
  define: { __APP_VERSION__: JSON.stringify(packageVersion()) },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
    setupFiles: ['src/testSetup.ts'],
    // Some cases read and encode files of several MiB in jsdom; on a loaded
    // machine that alone can pass the default 5 s.
    testTimeout: 20_000,
    // No setting here reaches the 60 s a test worker waits for Vitest's answer
    // to each report it sends, an answer the worker reads only between turns of
    // its event loop: a test that holds its worker longer than that fails the
    // whole run with "Timeout calling onTaskUpdate", however its cases went.
    // The long tests, the model tests, give up the worker after each run
    // (betweenRuns in src/modelRuns.ts).
  },
});
