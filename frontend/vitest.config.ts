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
  },
});
