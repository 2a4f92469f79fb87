// The bridge as the page's tests see it: `vi.mock('…/core/bridge')` in a test
// file puts this module in its place. Commands and host facilities go to one
// scriptable host (answers from a table, each call recorded); a facility goes
// under its "group|command" key, as the real bridge sends it. No host values.
//
//   vi.mock('../core/bridge');
//   import { testHost as host } from '../core/__mocks__/bridge';
//   host.answers.get_account = { email: 'a@x.io' };

import { FakeHost } from '../../shell/testing';

export const testHost = new FakeHost();

export function invokeCommand<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return testHost.invoke(cmd, args) as Promise<T>;
}

export function invokeHostFacility<T = unknown>(group: string, command: string, args: Record<string, unknown> = {}): Promise<T> {
  return testHost.invoke(group + '|' + command, args) as Promise<T>;
}

export function hostValue(_name: string): string | undefined {
  return undefined;
}
