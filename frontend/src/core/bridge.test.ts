import { afterEach, describe, expect, it } from 'vitest';
import { invokeCommand } from './bridge';

type W = { webkit?: unknown };

describe('invokeCommand', () => {
  afterEach(() => {
    delete (window as W).webkit;
  });

  it('rejects every call outside the host', async () => {
    await expect(invokeCommand('get_account', { jwt: 'x' })).rejects.toBe(
      'not running inside the ORNAVE desktop host',
    );
  });

  it('passes name and arguments and resolves with the reply', async () => {
    const sent: unknown[] = [];
    (window as W).webkit = {
      messageHandlers: { ornave: { postMessage: async (m: unknown) => (sent.push(m), { ok: 1 }) } },
    };
    await expect(invokeCommand('rec_status')).resolves.toEqual({ ok: 1 });
    expect(sent).toEqual([{ cmd: 'rec_status', args: {} }]);
  });

  it('turns a host rejection into its text', async () => {
    (window as W).webkit = {
      messageHandlers: {
        ornave: {
          postMessage: async () => {
            throw new Error('command rec_Stop not found');
          },
        },
      },
    };
    await expect(invokeCommand('rec_Stop')).rejects.toBe('command rec_Stop not found');
  });
});
