// Runs before every test file. When a file's cases are done the page's own
// scope ends, so a timer a case left on a scope cannot fire after the test
// document is gone.
import { afterAll } from 'vitest';
import { pageScope } from './shell/scopes';

afterAll(() => pageScope.dispose());
