// The seed and the number of runs of a model test (a fast-check property over
// random sequences): the test's own, unless FC_SEED or FC_NUM_RUNS say
// otherwise. Each test prints what it runs with, so a failure in a CI log is
// replayed with the same two values:
//
//   await fc.assert(
//     fc.asyncProperty(steps, async (list) => { run(list); await betweenRuns(); }),
//     modelRuns('the overlay stack', { seed: 20261217, numRuns: 300 }),
//   );
//   FC_SEED=8131 FC_NUM_RUNS=300 npx vitest run src/core/overlayStack.test.ts

import { setImmediate } from 'node:timers/promises';

export interface ModelRuns {
  seed: number;
  numRuns: number;
}

// A value that is set but is no whole number is a mistake in the command, not
// a reason to run something else than was asked for.
function fromEnvironment(name: string, fallback: number, min: number, max: number): number {
  const raw = process.env[name]?.trim();
  if (!raw) return fallback;
  const n = Number(raw);
  if (!Number.isSafeInteger(n) || n < min || n > max) throw new Error(`${name}=${raw}: a whole number from ${min} to ${max} is needed`);
  return n;
}

export function modelRuns(test: string, own: ModelRuns): ModelRuns {
  // fast-check takes a 32-bit seed.
  const seed = fromEnvironment('FC_SEED', own.seed, -(2 ** 31), 2 ** 31 - 1);
  const numRuns = fromEnvironment('FC_NUM_RUNS', own.numRuns, 1, Number.MAX_SAFE_INTEGER);
  console.log(`model test "${test}": FC_SEED=${seed} FC_NUM_RUNS=${numRuns}`);
  return { seed, numRuns };
}

/** Resolves after a turn of the event loop, whatever clock the test has
 *  faked. A model test awaits it after each run: the test worker answers
 *  Vitest only between turns, and a call to Vitest that waits 60 s for its
 *  answer fails the whole suite ("Timeout calling onTaskUpdate"), which a
 *  test that holds the worker for its every run does on a busy machine. */
export function betweenRuns(): Promise<void> {
  return setImmediate();
}
