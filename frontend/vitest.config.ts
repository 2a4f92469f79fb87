// The page's unit tests: jsdom, every *.test.ts under src. Apart from
// vite.config.ts, which holds only the bundle's build settings.
import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.ts'],
  },
});
