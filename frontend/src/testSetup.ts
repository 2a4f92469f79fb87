// Runs before every test file. When a file's cases are done the page's own
// scope ends, so a timer a case left on a scope cannot fire after the test
// document is gone.
import { afterAll } from 'vitest';
import { pageScope } from './shell/scopes';

afterAll(() => pageScope.dispose());

// jsdom has no CSS.escape, which the page's patch (idiomorph) calls.
if (typeof globalThis.CSS === 'undefined' || typeof globalThis.CSS.escape !== 'function') {
  const escape = (s: string) => s.replace(/[^a-zA-Z0-9_\u00a0-\uffff-]/g, (c) => '\\' + c);
  Object.assign(globalThis, { CSS: { ...(globalThis.CSS ?? {}), escape } });
}
