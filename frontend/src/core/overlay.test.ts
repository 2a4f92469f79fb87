import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Scope } from './lifecycle';
import { trackListeners, type ListenerLedger } from './listenerLedger';
import { keyboardHeld } from './modal';
import { openOverlay, type Overlay, type OverlayOptions } from './overlay';

const DIALOG = '<div class="card" role="dialog"><input id="field"><button id="ok">ok</button></div>';

let owner: Scope;
let ledger: ListenerLedger;
let opened: Overlay[];

function open(opts: Partial<OverlayOptions> = {}): Overlay {
  const o = openOverlay({ scope: owner, className: 'backdrop', html: DIALOG, ...opts });
  opened.push(o);
  return o;
}

const press = (target: EventTarget) => target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
const click = (target: EventTarget) => target.dispatchEvent(new MouseEvent('click', { bubbles: true }));
const escape = (target: EventTarget = document.activeElement ?? document.body) =>
  target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
const onPage = () => document.querySelectorAll('.backdrop').length;

beforeEach(() => {
  vi.useFakeTimers();
  document.body.innerHTML = '<button id="opener">open</button><div id="list"></div>';
  owner = new Scope();
  opened = [];
  ledger = trackListeners();
});

afterEach(() => {
  opened.forEach((o) => o.remove());
  owner.dispose();
  ledger.stop();
  vi.useRealTimers();
});

describe('openOverlay: the ways out', () => {
  const list = () => document.getElementById('list');
  // [case, options, what the user does, closes]
  const cases: [string, () => Partial<OverlayOptions>, (o: Overlay) => void, boolean][] = [
    ['Escape in a modal', () => ({}), (o) => (o.holdKeys(), escape()), true],
    ['Escape on a menu', () => ({ escapeKey: true }), () => escape(document.body), true],
    [
      'another key on a menu',
      () => ({ escapeKey: true }),
      () => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true })),
      false,
    ],
    ['a click on the backdrop', () => ({ backdropClick: true }), (o) => click(o.el), true],
    ['a click inside the card', () => ({ backdropClick: true }), (o) => click(o.el.querySelector('#ok')!), false],
    ['a click on the backdrop of one that does not close so', () => ({}), (o) => click(o.el), false],
    ['a press outside a menu', () => ({ outsidePress: true }), () => press(document.getElementById('opener')!), true],
    ['a press inside a menu', () => ({ outsidePress: true }), (o) => press(o.el.querySelector('#field')!), false],
    ['a scroll of the list beside a menu', () => ({ closeOnScroll: [list()] }), () => list()!.dispatchEvent(new Event('scroll')), true],
  ];

  it.each(cases)('%s', (_name, opts, act, closes) => {
    const o = open(opts());
    act(o);
    expect(o.closed).toBe(closes);
    expect(onPage()).toBe(closes ? 0 : 1);
  });

  it('hands Escape and the backdrop to the dialog when it decides for itself', () => {
    const decide = vi.fn();
    const o = open({ backdropClick: decide });
    o.holdKeys({ onEscape: decide });
    escape();
    click(o.el);
    expect(decide).toHaveBeenCalledTimes(2);
    expect(o.closed).toBe(false);
  });
});

describe('openOverlay: focus', () => {
  it('takes focus in and gives it back to what had it on close', () => {
    const opener = document.getElementById('opener')!;
    opener.focus();
    const o = open();
    o.holdKeys({ initial: '#ok' });
    expect(document.activeElement?.id).toBe('ok');
    expect(keyboardHeld()).toBe(true);
    o.close();
    expect(document.activeElement).toBe(opener);
    expect(keyboardHeld()).toBe(false);
  });

  it('holds no keyboard for one that closed before it asked', () => {
    const o = open();
    o.close();
    o.holdKeys();
    expect(keyboardHeld()).toBe(false);
  });
});

describe('openOverlay: a menu', () => {
  it('is announced as a menu of items, takes the focus on its first, and Tab closes it back to its opener', () => {
    const opener = document.getElementById('opener')!;
    opener.focus();
    const o = open({ html: '<button class="it">a</button><button class="it">b</button>', escapeKey: true, menuItems: '.it' });
    expect([o.el.getAttribute('role'), [...o.el.querySelectorAll('.it')].map((b) => b.getAttribute('role'))]).toEqual([
      'menu',
      ['menuitem', 'menuitem'],
    ]);
    expect(document.activeElement).toBe(o.el.querySelector('.it'));
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab', bubbles: true, cancelable: true }));
    expect([o.closed, document.activeElement]).toEqual([true, opener]);
  });
});

describe('openOverlay: fade', () => {
  it.each([
    ['without a fade', {}, 0],
    ['with a fade', { fadeMs: 180 }, 180],
  ])('is taken off the page %s as a timer of its owner', (_name, opts, ms) => {
    const o = open(opts);
    o.reveal();
    vi.advanceTimersToNextFrame();
    expect(o.el.classList.contains('show')).toBe(true);
    o.close();
    expect(o.el.classList.contains('show')).toBe(false);
    if (ms > 0) {
      expect(owner.counts().timers).toBe(1);
      vi.advanceTimersByTime(ms - 1);
      expect(onPage()).toBe(1);
      vi.advanceTimersByTime(1);
    }
    expect(onPage()).toBe(0);
    expect(owner.ownedCount()).toBe(0);
  });

  it('goes at the end of its transition when that comes before the timer', () => {
    const o = open({ fadeMs: 240, removeOnTransitionEnd: true });
    o.close();
    o.el.dispatchEvent(new Event('transitionend'));
    expect(onPage()).toBe(0);
    expect(owner.ownedCount()).toBe(0);
  });

  it('does not show one that closed before its frame', () => {
    const shown = vi.fn();
    const o = open({ fadeMs: 180 });
    o.reveal(shown);
    o.close();
    vi.advanceTimersToNextFrame();
    expect(o.el.classList.contains('show')).toBe(false);
    expect(shown).not.toHaveBeenCalled();
  });

  it('leaves the page at once when its owner ends during the fade', () => {
    const o = open({ fadeMs: 180 });
    o.close();
    owner.dispose();
    expect(onPage()).toBe(0);
    vi.advanceTimersByTime(180);
    expect(o.el.isConnected).toBe(false);
  });
});

describe('openOverlay: its owner ends', () => {
  it('takes a modal menu-like overlay away with every listener it added, and counts them while open', () => {
    const before = ledger.live();
    const o = open({
      backdropClick: true,
      outsidePress: true,
      escapeKey: true,
      closeOnScroll: [document.getElementById('list')],
      fadeMs: 180,
    });
    o.holdKeys();
    // Escape comes through the overlay stack's one window listener.
    expect(owner.counts().listeners).toBe(3);
    expect(ledger.live()).toEqual([...before, 'document mousedown (capture)', 'window keydown (capture)'].sort());
    owner.dispose();
    expect(owner.ownedCount()).toBe(0);
    expect(ledger.live()).toEqual(before);
    expect(onPage()).toBe(0);
    expect(keyboardHeld()).toBe(false);
    // Nothing answers any more.
    escape(document.body);
    press(document.body);
    expect(o.closed).toBe(true);
  });

  it('puts nothing on the page for an owner that has already ended', () => {
    owner.dispose();
    const o = open({ outsidePress: true });
    o.holdKeys();
    expect(onPage()).toBe(0);
    expect(o.closed).toBe(true);
    expect(ledger.live()).toEqual([]);
  });

  it('keeps the owner’s count down to what is still open', () => {
    const a = open({ outsidePress: true });
    open({ outsidePress: true });
    expect(owner.counts().listeners).toBe(2);
    a.close();
    expect(owner.counts().listeners).toBe(1);
    expect(owner.counts().children).toBe(2); // the open one's two scopes
  });
});
