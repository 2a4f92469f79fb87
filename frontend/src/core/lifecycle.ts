// Ownership of whatever the page starts: a timer, a listener, a socket or a
// request belongs to exactly one owner, and disposing the owner stops it.
// Scopes nest (page → session → workspace → view), so ending a session ends
// every workspace and view under it, and a late answer checks `signal.aborted`
// of the scope it was asked in instead of a counter of its own.
//
//   const view = workspace.child();
//   view.interval(poll, 30_000);
//   view.listen(document, 'keydown', onKey);
//   const ws = view.socket(new WebSocket(url));
//   const res = await fetch(url, { signal: view.signal });
//   if (view.signal.aborted) return;          // the view closed meanwhile
//   view.dispose();                            // all of the above stop

export interface IDisposable {
  dispose(): void;
}

export function toDisposable(fn: () => void): IDisposable {
  let done = false;
  return {
    dispose: () => {
      if (done) return;
      done = true;
      fn();
    },
  };
}

// A failing disposer must not keep the others from running; the faults are
// reported after all of them ran.
function disposeAll(items: Iterable<IDisposable>): void {
  const errors: unknown[] = [];
  for (const d of items) {
    try {
      d.dispose();
    } catch (e) {
      errors.push(e);
    }
  }
  for (const e of errors) console.warn('[lifecycle] dispose failed:', e);
}

/** Owns any number of disposables; disposing it disposes them, newest first.
 *  Whatever is added after that is disposed at once. */
export class DisposableStore implements IDisposable {
  private readonly items = new Set<IDisposable>();
  private disposed = false;

  get isDisposed(): boolean {
    return this.disposed;
  }

  /** How many disposables the store holds now. */
  get size(): number {
    return this.items.size;
  }

  add<T extends IDisposable>(d: T): T {
    if (this.disposed) {
      disposeAll([d]);
      return d;
    }
    this.items.add(d);
    return d;
  }

  /** Forgets `d` without disposing it (it stopped on its own). */
  delete(d: IDisposable): void {
    this.items.delete(d);
  }

  clear(): void {
    const list = [...this.items].reverse();
    this.items.clear();
    disposeAll(list);
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.clear();
  }
}

/** One slot: setting a value disposes the one it replaces. */
export class MutableDisposable<T extends IDisposable> implements IDisposable {
  private current: T | undefined;
  private disposed = false;

  get value(): T | undefined {
    return this.current;
  }

  set value(v: T | undefined) {
    if (v === this.current) return;
    const old = this.current;
    this.current = this.disposed ? undefined : v;
    old?.dispose();
    if (this.disposed) v?.dispose();
  }

  clear(): void {
    this.value = undefined;
  }

  dispose(): void {
    this.clear();
    this.disposed = true;
  }
}

export type OnEvent<T> = (listener: (value: T) => void) => IDisposable;

/** A typed event: `event(fn)` subscribes and gives the subscription back;
 *  `fire(v)` calls every listener subscribed at that moment, in order. A
 *  failing listener does not keep the later ones from the value. */
export class Emitter<T = void> implements IDisposable {
  private readonly listeners = new Set<{ fn: (value: T) => void }>();
  private disposed = false;

  readonly event: OnEvent<T> = (fn) => {
    if (this.disposed) return toDisposable(() => {});
    const entry = { fn };
    this.listeners.add(entry);
    return toDisposable(() => this.listeners.delete(entry));
  };

  get listenerCount(): number {
    return this.listeners.size;
  }

  fire(value: T): void {
    for (const l of [...this.listeners]) {
      if (!this.listeners.has(l)) continue;
      try {
        l.fn(value);
      } catch (e) {
        console.warn('[lifecycle] listener failed:', e);
      }
    }
  }

  dispose(): void {
    this.disposed = true;
    this.listeners.clear();
  }
}

/** The parts of a WebSocket that a scope closes. */
export interface ClosableSocket {
  onopen: unknown;
  onmessage: unknown;
  onerror: unknown;
  onclose: unknown;
  close(): void;
}

/** What a scope owns, by kind, for tests that check nothing is left running. */
export interface ScopeCounts {
  timers: number;
  listeners: number;
  sockets: number;
  children: number;
  other: number;
}

type Kind = Exclude<keyof ScopeCounts, 'children'>;

/** An owner with an AbortSignal. Everything started through it stops when it
 *  is disposed: timers are cleared, listeners removed, sockets closed without
 *  their handlers, child scopes disposed and the signal aborted (so requests
 *  passed the signal are cancelled and late answers can tell). */
export class Scope implements IDisposable {
  private readonly controller = new AbortController();
  private readonly owned = new Map<IDisposable, Kind>();
  private readonly children = new Set<Scope>();
  private parent: Scope | null;

  constructor(parent: Scope | null = null) {
    this.parent = parent;
    if (parent?.disposed) this.controller.abort();
  }

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  get disposed(): boolean {
    return this.controller.signal.aborted;
  }

  /** A scope that ends with this one at the latest. */
  child(): Scope {
    const c = new Scope(this);
    if (!this.disposed) this.children.add(c);
    return c;
  }

  private own(kind: Kind, d: IDisposable): IDisposable {
    if (this.disposed) {
      d.dispose();
      return d;
    }
    this.owned.set(d, kind);
    return d;
  }

  private release(d: IDisposable): void {
    this.owned.delete(d);
  }

  /** Owns `d`; it is disposed with the scope. */
  add<T extends IDisposable>(d: T): T {
    this.own('other', d);
    return d;
  }

  /** Runs `fn` when the scope ends (or at once if it already has). */
  onDispose(fn: () => void): IDisposable {
    return this.own('other', toDisposable(fn));
  }

  interval(fn: () => void, ms: number): IDisposable {
    if (this.disposed) return toDisposable(() => {});
    const id = setInterval(fn, ms);
    const d = toDisposable(() => {
      clearInterval(id);
      this.release(d);
    });
    return this.own('timers', d);
  }

  /** A one-shot timer; once it has fired the scope no longer counts it. */
  timeout(fn: () => void, ms: number): IDisposable {
    if (this.disposed) return toDisposable(() => {});
    const d = toDisposable(() => {
      clearTimeout(id);
      this.release(d);
    });
    const id = setTimeout(() => {
      this.release(d);
      fn();
    }, ms);
    return this.own('timers', d);
  }

  listen<K extends keyof DocumentEventMap>(
    target: Document,
    type: K,
    fn: (e: DocumentEventMap[K]) => void,
    options?: boolean | AddEventListenerOptions,
  ): IDisposable;
  listen<K extends keyof WindowEventMap>(
    target: Window,
    type: K,
    fn: (e: WindowEventMap[K]) => void,
    options?: boolean | AddEventListenerOptions,
  ): IDisposable;
  listen<K extends keyof HTMLElementEventMap>(
    target: HTMLElement,
    type: K,
    fn: (e: HTMLElementEventMap[K]) => void,
    options?: boolean | AddEventListenerOptions,
  ): IDisposable;
  listen(target: EventTarget, type: string, fn: (e: Event) => void, options?: boolean | AddEventListenerOptions): IDisposable;
  listen(target: EventTarget, type: string, fn: (e: never) => void, options?: boolean | AddEventListenerOptions): IDisposable {
    if (this.disposed) return toDisposable(() => {});
    const handler = fn as unknown as EventListener;
    target.addEventListener(type, handler, options);
    const d = toDisposable(() => {
      target.removeEventListener(type, handler, options);
      this.release(d);
    });
    return this.own('listeners', d);
  }

  /** Owns `ws`: disposing the scope drops its handlers and closes it. The
   *  returned disposable does the same earlier. */
  socket<S extends ClosableSocket>(ws: S): IDisposable {
    const d = toDisposable(() => {
      this.release(d);
      ws.onopen = ws.onmessage = ws.onerror = ws.onclose = null;
      try {
        ws.close();
      } catch {
        /* already closed */
      }
    });
    return this.own('sockets', d);
  }

  /** What the scope and its live children own now. */
  counts(): ScopeCounts {
    const c: ScopeCounts = { timers: 0, listeners: 0, sockets: 0, children: this.children.size, other: 0 };
    for (const kind of this.owned.values()) c[kind]++;
    for (const child of this.children) {
      const n = child.counts();
      c.timers += n.timers;
      c.listeners += n.listeners;
      c.sockets += n.sockets;
      c.children += n.children;
      c.other += n.other;
    }
    return c;
  }

  /** Everything the scope owns, children included; zero once disposed. */
  ownedCount(): number {
    const c = this.counts();
    return c.timers + c.listeners + c.sockets + c.children + c.other;
  }

  dispose(): void {
    if (this.disposed) return;
    this.controller.abort();
    const kids = [...this.children].reverse();
    this.children.clear();
    disposeAll(kids);
    const list = [...this.owned.keys()].reverse();
    this.owned.clear();
    disposeAll(list);
    this.parent?.children.delete(this);
    this.parent = null;
  }
}

/** A question exactly one module answers (a count, "did you take this key").
 *  `provide(fn)` makes `fn` the answer and replaces whatever answered before;
 *  disposing a registration that is still current brings the fallback back,
 *  disposing one that was replaced changes nothing. No answer is chained to
 *  the one it replaced, so the order of registrations decides nothing as long
 *  as each question has one provider. */
export class Provider<F extends (...args: never[]) => unknown> {
  private current: { fn: F } | null = null;

  constructor(private readonly fallback: F) {}

  get provided(): boolean {
    return this.current !== null;
  }

  provide(fn: F): IDisposable {
    const entry = { fn };
    this.current = entry;
    return toDisposable(() => {
      if (this.current === entry) this.current = null;
    });
  }

  ask(...args: Parameters<F>): ReturnType<F> {
    return (this.current ?? { fn: this.fallback }).fn(...args) as ReturnType<F>;
  }
}
