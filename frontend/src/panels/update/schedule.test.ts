import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../../shell/testing';

const host = new FakeHost();
vi.mock('../../core/bridge', () => ({
  invokeCommand: (c: string, a?: Record<string, unknown>) => host.invoke(c, a),
  invokeHostFacility: (g: string, c: string, a?: Record<string, unknown>) => host.invoke(g + '|' + c, a),
  hostValue: () => undefined,
}));

const MIN = 60_000;
const checks = () => host.commands().filter((c) => c === 'check_update').length;
const focus = () => window.dispatchEvent(new Event('focus'));

let listeners: EventListenerOrEventListenerObject[] = [];

beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date('2026-03-02T09:00:00Z'));
  vi.resetModules();
  const add = window.addEventListener.bind(window);
  vi.spyOn(window, 'addEventListener').mockImplementation(
    (type: string, fn: EventListenerOrEventListenerObject, o?: boolean | AddEventListenerOptions) => {
      if (type === 'focus') listeners.push(fn);
      add(type, fn, o);
    },
  );
  host.calls = [];
  host.failures = {};
  host.answers = { check_update: null };
});
afterEach(() => {
  for (const fn of listeners) window.removeEventListener('focus', fn);
  listeners = [];
  vi.restoreAllMocks();
  vi.clearAllTimers();
  vi.useRealTimers();
});

async function start() {
  const { startUpdatePolicy } = await import('./schedule');
  const { pageScope } = await import('../../shell/scopes');
  startUpdatePolicy(pageScope);
}

describe('startUpdatePolicy', () => {
  it('checks once at load and then every 30 minutes', async () => {
    await start();
    expect(checks()).toBe(1);
    vi.advanceTimersByTime(30 * MIN - 1);
    expect(checks()).toBe(1);
    vi.advanceTimersByTime(1);
    expect(checks()).toBe(2);
    vi.advanceTimersByTime(60 * MIN);
    expect(checks()).toBe(4);
  });

  it.each([
    [9, 1],
    [10, 2],
  ])('two focus events %i minutes apart make %i checks; the first focus always checks', async (gap, made) => {
    await start();
    host.calls = [];
    focus();
    vi.setSystemTime(Date.now() + gap * MIN);
    focus();
    expect(checks()).toBe(made);
  });

  it('measures the focus gap from the last focus check only: load, timer and socket checks do not move it', async () => {
    await start();
    const { handleSocketMessage } = await import('../../shell/socket');
    vi.advanceTimersByTime(1 * MIN);
    focus(); // one minute after the load check
    vi.advanceTimersByTime(29 * MIN); // the timer checks at 30
    handleSocketMessage({ type: 'app_update' });
    vi.advanceTimersByTime(2 * MIN);
    host.calls = [];
    focus(); // 31 minutes after the focus check, 2 after the timer
    expect(checks()).toBe(1);
  });

  it('checks on the worker socket app_update message', async () => {
    await start();
    const { handleSocketMessage } = await import('../../shell/socket');
    host.calls = [];
    handleSocketMessage({ type: 'app_update' });
    expect(checks()).toBe(1);
  });

  it('a rebuilt main layout still runs the earlier hook and redraws the update row', async () => {
    const earlier = vi.fn();
    (await import('../../shell/events')).onAfterLayout(earlier);
    host.answers.check_update = '0.2.0';
    host.answers.install_update = () => new Promise(() => {}); // never ends: the row stays
    await start();
    await vi.advanceTimersByTimeAsync(0);

    document.body.innerHTML =
      '<div class="settings-page"><div class="settings-versions"><div class="settings-version app"></div></div></div>';
    (await import('../../shell/events')).layoutEvents.afterLayout.fire();
    expect(earlier).toHaveBeenCalledTimes(1);
    expect(document.getElementById('set-update')?.textContent).toContain('v0.2.0');
  });
});
