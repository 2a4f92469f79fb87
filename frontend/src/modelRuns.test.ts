import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { modelRuns } from './modelRuns';

const OWN = { seed: 42, numRuns: 300 };

describe('the seed and runs of a model test', () => {
  // Whatever the run of the suite itself was given.
  beforeEach(() => {
    vi.stubEnv('FC_SEED', undefined);
    vi.stubEnv('FC_NUM_RUNS', undefined);
  });
  afterEach(() => {
    vi.unstubAllEnvs();
    vi.restoreAllMocks();
  });

  it.each<[string, Record<string, string>, { seed: number; numRuns: number }]>([
    ['nothing set: the test’s own', {}, OWN],
    ['empty values: the test’s own', { FC_SEED: '', FC_NUM_RUNS: ' ' }, OWN],
    ['both set', { FC_SEED: '8131', FC_NUM_RUNS: '20' }, { seed: 8131, numRuns: 20 }],
    ['a negative seed', { FC_SEED: '-7' }, { seed: -7, numRuns: 300 }],
    ['the largest seed', { FC_SEED: String(2 ** 31 - 1) }, { seed: 2 ** 31 - 1, numRuns: 300 }],
  ])('%s', (_name, env, runs) => {
    for (const [k, v] of Object.entries(env)) vi.stubEnv(k, v);
    const log = vi.spyOn(console, 'log').mockImplementation(() => {});
    expect(modelRuns('t', OWN)).toEqual(runs);
    // What a CI log needs to run the same sequences again.
    expect(log).toHaveBeenCalledWith(`model test "t": FC_SEED=${runs.seed} FC_NUM_RUNS=${runs.numRuns}`);
  });

  it.each([
    ['FC_SEED', '12ab'],
    ['FC_SEED', '1.5'],
    ['FC_SEED', String(2 ** 31)],
    ['FC_NUM_RUNS', '0'],
    ['FC_NUM_RUNS', 'many'],
  ])('%s=%s is refused, not run as something else', (name, value) => {
    vi.stubEnv(name, value);
    vi.spyOn(console, 'log').mockImplementation(() => {});
    expect(() => modelRuns('t', OWN)).toThrow(name);
  });
});
