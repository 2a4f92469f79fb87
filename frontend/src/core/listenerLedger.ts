// For tests: which key and pointer listeners are on the document and the
// window right now, however they were added. A closed menu or dialog must
// leave none of its own behind.
//
//   const ledger = trackListeners();
//   const before = ledger.live();   ...   expect(ledger.live()).toEqual(before);
//   ledger.stop();

const WATCHED = new Set(['keydown', 'mousedown', 'click', 'scroll']);

export interface ListenerLedger {
  /** "document keydown", "window keydown (capture)", … one line per live listener, sorted. */
  live(): string[];
  stop(): void;
}

function capture(options: boolean | AddEventListenerOptions | undefined): boolean {
  return typeof options === 'boolean' ? options : !!options?.capture;
}

type Add = EventTarget['addEventListener'];
type Remove = EventTarget['removeEventListener'];

export function trackListeners(): ListenerLedger {
  const entries = new Map<string, Set<unknown>>();
  const nameOf = (t: EventTarget) => (t === document ? 'document' : t === window ? 'window' : null);
  const keyOf = (t: string, type: string, c: boolean) => `${t} ${type}${c ? ' (capture)' : ''}`;

  // jsdom gives the window methods of its own, apart from EventTarget's.
  const holders: { addEventListener: Add; removeEventListener: Remove }[] = [EventTarget.prototype];
  if (Object.prototype.hasOwnProperty.call(window, 'addEventListener')) holders.push(window);
  const restore = holders.map((h) => {
    const add = h.addEventListener;
    const remove = h.removeEventListener;
    h.addEventListener = function (this: EventTarget, type: string, fn: unknown, options?: boolean | AddEventListenerOptions) {
      const t = nameOf(this);
      if (t && WATCHED.has(type) && fn) {
        const k = keyOf(t, type, capture(options));
        entries.set(k, (entries.get(k) ?? new Set()).add(fn));
      }
      return add.call(this, type, fn as EventListener, options);
    };
    h.removeEventListener = function (this: EventTarget, type: string, fn: unknown, options?: boolean | EventListenerOptions) {
      const t = nameOf(this);
      if (t) entries.get(keyOf(t, type, capture(options)))?.delete(fn);
      return remove.call(this, type, fn as EventListener, options);
    };
    return () => {
      h.addEventListener = add;
      h.removeEventListener = remove;
    };
  });
  return {
    live: () => [...entries].flatMap(([name, fns]) => [...fns].map(() => name)).sort(),
    stop: () => restore.forEach((r) => r()),
  };
}
