import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DisposableStore, Emitter, MutableDisposable, Provider, Scope, toDisposable } from './lifecycle';

class Sock {
  onopen: unknown = () => {};
  onmessage: unknown = () => {};
  onerror: unknown = () => {};
  onclose: unknown = () => {};
  closed = 0;
  close(): void {
    this.closed++;
  }
}

describe('disposables', () => {
  it('toDisposable runs its function once however often it is disposed', () => {
    const fn = vi.fn();
    const d = toDisposable(fn);
    d.dispose();
    d.dispose();
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('a store disposes newest first, keeps going past a failing item, and disposes late additions at once', () => {
    const order: string[] = [];
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = new DisposableStore();
    store.add(toDisposable(() => order.push('a')));
    store.add(
      toDisposable(() => {
        throw new Error('boom');
      }),
    );
    store.add(toDisposable(() => order.push('c')));
    expect(store.size).toBe(3);
    store.dispose();
    expect(order).toEqual(['c', 'a']);
    expect(store.size).toBe(0);
    expect(warn).toHaveBeenCalledTimes(1);
    store.add(toDisposable(() => order.push('late')));
    expect(order).toEqual(['c', 'a', 'late']);
    warn.mockRestore();
  });

  it('a mutable slot disposes the value it replaces, and a value set after its end', () => {
    const slot = new MutableDisposable();
    const first = vi.fn();
    const second = vi.fn();
    slot.value = toDisposable(first);
    slot.value = toDisposable(second);
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).not.toHaveBeenCalled();
    slot.dispose();
    expect(second).toHaveBeenCalledTimes(1);
    const third = vi.fn();
    slot.value = toDisposable(third);
    expect(third).toHaveBeenCalledTimes(1);
    expect(slot.value).toBeUndefined();
  });
});

describe('Emitter', () => {
  it('calls the listeners subscribed when it fires, in order; a disposed subscription hears nothing', () => {
    const e = new Emitter<number>();
    const heard: string[] = [];
    const a = e.event((n) => heard.push('a' + n));
    e.event((n) => heard.push('b' + n));
    e.fire(1);
    a.dispose();
    e.fire(2);
    expect(heard).toEqual(['a1', 'b1', 'b2']);
    expect(e.listenerCount).toBe(1);
  });

  it('a listener that throws or unsubscribes another does not break the round', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const e = new Emitter();
    const heard: string[] = [];
    e.event(() => {
      throw new Error('x');
    });
    let b = toDisposable(() => {});
    e.event(() => {
      heard.push('a');
      b.dispose();
    });
    b = e.event(() => heard.push('b'));
    e.event(() => heard.push('c'));
    e.fire();
    expect(heard).toEqual(['a', 'c']);
    warn.mockRestore();
  });

  it('after dispose it neither keeps nor takes listeners', () => {
    const e = new Emitter<string>();
    const fn = vi.fn();
    e.event(fn);
    e.dispose();
    e.event(fn);
    e.fire('x');
    expect(fn).not.toHaveBeenCalled();
    expect(e.listenerCount).toBe(0);
  });
});

describe('Provider', () => {
  it('answers with the newest registration; only disposing the current one brings the fallback back', () => {
    const count = new Provider((base: number) => base);
    expect([count.ask(1), count.provided]).toEqual([1, false]);
    const same = (base: number) => base + 10;
    const first = count.provide(same);
    // The same function again is a registration of its own.
    const second = count.provide(same);
    first.dispose();
    expect(count.ask(1)).toBe(11);
    const third = count.provide((base) => base + 100);
    second.dispose();
    expect(count.ask(1)).toBe(101);
    third.dispose();
    expect([count.ask(1), count.provided]).toEqual([1, false]);
  });
});

describe('Scope', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('disposing stops every kind it owns, under nested children, and counts zero after', () => {
    const page = new Scope();
    const session = page.child();
    const workspace = session.child();
    const view = workspace.child();
    const ticks = vi.fn();
    const late = vi.fn();
    const key = vi.fn();
    const ended = vi.fn();
    const sock = new Sock();
    workspace.interval(ticks, 100);
    view.timeout(late, 500);
    view.listen(document, 'keydown', key);
    workspace.socket(sock);
    view.onDispose(ended);
    expect(session.counts()).toEqual({ timers: 2, listeners: 1, sockets: 1, children: 2, other: 1 });

    vi.advanceTimersByTime(250);
    expect(ticks).toHaveBeenCalledTimes(2);
    session.dispose();

    vi.advanceTimersByTime(1000);
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(ticks).toHaveBeenCalledTimes(2);
    expect(late).not.toHaveBeenCalled();
    expect(key).not.toHaveBeenCalled();
    expect(ended).toHaveBeenCalledTimes(1);
    expect(sock.closed).toBe(1);
    expect(sock.onclose).toBeNull();
    expect([session.signal.aborted, workspace.signal.aborted, view.signal.aborted]).toEqual([true, true, true]);
    expect(session.ownedCount()).toBe(0);
    expect(page.ownedCount()).toBe(0);
    expect(page.disposed).toBe(false);
  });

  it('a fired timeout, a stopped interval, a removed listener and a closed socket are no longer counted', () => {
    const s = new Scope();
    const fired = vi.fn();
    s.interval(fired, 5).dispose();
    s.timeout(fired, 10);
    const l = s.listen(window, 'resize', () => {});
    const sock = s.socket(new Sock());
    expect(s.ownedCount()).toBe(3);
    vi.advanceTimersByTime(10);
    l.dispose();
    sock.dispose();
    expect(fired).toHaveBeenCalledTimes(1);
    expect(s.ownedCount()).toBe(0);
  });

  it('a disposed child leaves its parent; whatever starts on a disposed scope never runs', () => {
    const parent = new Scope();
    const child = parent.child();
    child.dispose();
    expect(parent.counts().children).toBe(0);

    const fn = vi.fn();
    const sock = new Sock();
    child.interval(fn, 10);
    child.timeout(fn, 10);
    child.listen(document, 'click', fn);
    child.socket(sock);
    child.onDispose(fn);
    vi.advanceTimersByTime(100);
    document.dispatchEvent(new MouseEvent('click'));
    expect(fn).toHaveBeenCalledTimes(1); // the onDispose, at once
    expect(sock.closed).toBe(1);
    expect(child.child().signal.aborted).toBe(true);
    expect(child.ownedCount()).toBe(0);
  });

  it('aborts the signal it hands to requests, so a late answer can tell', async () => {
    const s = new Scope();
    const seen: boolean[] = [];
    const answer = new Promise<void>((r) => setTimeout(r, 50));
    const pending = answer.then(() => seen.push(s.signal.aborted));
    s.dispose();
    vi.advanceTimersByTime(50);
    await pending;
    expect(seen).toEqual([true]);
  });
});
