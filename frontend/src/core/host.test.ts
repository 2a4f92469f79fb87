import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
// The bridge's own mapping of a facility to its "group|command" key (bridge.test.ts).
vi.mock('./bridge', () => ({
  invokeHostFacility: (group: string, cmd: string, args: unknown = {}) => invoke(group + '|' + cmd, args),
}));
const { bringWindowToFront, hostAppVersion, setWindowTitle } = await import('./host');

describe('host facilities', () => {
  beforeEach(() => {
    invoke.mockReset();
  });

  it('sets the title and brings the window forward in order, ignoring refusals', async () => {
    invoke.mockRejectedValue('window.show not allowed');
    setWindowTitle('ORNAVE');
    bringWindowToFront();
    await new Promise((r) => setTimeout(r, 0));
    expect(invoke.mock.calls).toEqual([
      ['window|set_title', { title: 'ORNAVE' }],
      ['window|show', {}],
      ['window|unminimize', {}],
      ['window|set_focus', {}],
    ]);
  });

  it.each([
    ['0.2.0', '0.2.0'],
    ['', null],
    [42, null],
  ])('the host version %j gives %j', async (reply, want) => {
    invoke.mockResolvedValue(reply);
    await expect(hostAppVersion()).resolves.toBe(want);
  });

  it('a refused version query gives null', async () => {
    invoke.mockRejectedValue('app.version not allowed');
    await expect(hostAppVersion()).resolves.toBeNull();
  });
});
