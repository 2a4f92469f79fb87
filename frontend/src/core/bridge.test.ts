import { afterEach, describe, expect, it } from 'vitest';
import { hostValue, invokeCommand, invokeHostFacility } from './bridge';

type W = { __ornaveHost?: unknown };

function fakeHost(reply: (cmd: string, args: unknown) => Promise<unknown>, values: Record<string, string> = {}) {
  const sent: unknown[] = [];
  (window as W).__ornaveHost = {
    call: (cmd: string, args: unknown) => (sent.push([cmd, args]), reply(cmd, args)),
    values,
  };
  return sent;
}

describe('bridge', () => {
  afterEach(() => {
    delete (window as W).__ornaveHost;
  });

  it('rejects every call outside the host and knows no host values', async () => {
    await expect(invokeCommand('get_account', { jwt: 'x' })).rejects.toBe('not running inside the ORNAVE desktop host');
    await expect(invokeHostFacility('app', 'version')).rejects.toBe('not running inside the ORNAVE desktop host');
    expect(hostValue('mediaBase')).toBeUndefined();
  });

  it('sends own commands by plain name and host facilities by group|command key', async () => {
    const sent = fakeHost(async () => ({ ok: 1 }));
    await expect(invokeCommand('rec_status')).resolves.toEqual({ ok: 1 });
    await invokeHostFacility('window', 'set_title', { title: 'T' });
    expect(sent).toEqual([
      ['rec_status', {}],
      ['window|set_title', { title: 'T' }],
    ]);
  });

  it.each([
    ['an Error (the host rejects with one)', new Error('command rec_Stop not found')],
    ['a plain string', 'command rec_Stop not found'],
  ])('turns a host rejection given as %s into its text', async (_, thrown) => {
    fakeHost(async () => {
      throw thrown;
    });
    await expect(invokeCommand('rec_Stop')).rejects.toBe('command rec_Stop not found');
  });

  it('reads only the host values the host gave', () => {
    fakeHost(async () => null, { mediaBase: 'http://127.0.0.1:1/' });
    expect(hostValue('mediaBase')).toBe('http://127.0.0.1:1/');
    expect(hostValue('toString')).toBeUndefined();
  });
});
