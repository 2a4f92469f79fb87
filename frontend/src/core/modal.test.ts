import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { holdKeyboard, keyboardHeld, type KeyboardHold } from './modal';

function key(target: EventTarget, k: string, init: KeyboardEventInit = {}): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e;
}

function dialog(inner: string): HTMLElement {
  const back = document.createElement('div');
  back.className = 'backdrop';
  back.innerHTML = `<div role="dialog">${inner}</div>`;
  document.body.appendChild(back);
  return back;
}

const active = () => document.activeElement as HTMLElement;
const holds: KeyboardHold[] = [];
const hold = (...a: Parameters<typeof holdKeyboard>) => {
  const h = holdKeyboard(...a);
  holds.push(h);
  return h;
};

let composer: HTMLTextAreaElement;
let pageKeys: string[];
const onPage = (e: KeyboardEvent) => pageKeys.push(e.key);

beforeEach(() => {
  document.body.innerHTML = '<textarea id="inp"></textarea><button id="behind">behind</button>';
  composer = document.getElementById('inp') as HTMLTextAreaElement;
  composer.focus();
  pageKeys = [];
  document.addEventListener('keydown', onPage);
  composer.addEventListener('keydown', onPage);
});

afterEach(() => {
  holds.splice(0).forEach((h) => h.release());
  document.removeEventListener('keydown', onPage);
});

describe('holdKeyboard', () => {
  it.each([
    ['the chosen control', '<input id="a"><button id="b">b</button><button id="ok">ok</button>', { initial: '#ok' }, 'ok'],
    ['the first field', '<button id="b">b</button><input id="a" hidden><input id="c">', {}, 'c'],
    ['the first button without fields', '<p>text</p><button id="b">b</button>', {}, 'b'],
    ['the first field when the chosen one is missing', '<input id="a"><button id="ok">ok</button>', { initial: '#none' }, 'a'],
  ])('takes focus on open: %s', (_name, inner, opts, id) => {
    hold(dialog(inner), opts);
    expect(active().id).toBe(id);
  });

  it('focuses the dialog itself when asked to, so a stray Enter decides nothing', () => {
    const onEnter = vi.fn();
    const back = dialog('<button id="no">no</button><button id="yes">yes</button>');
    const yes = vi.fn();
    back.querySelector('#yes')!.addEventListener('click', yes);
    hold(back, { focusSelf: true, onEnter });
    expect(active().getAttribute('role')).toBe('dialog');
    key(active(), 'Enter');
    expect(onEnter).toHaveBeenCalledTimes(1);
    expect(yes).not.toHaveBeenCalled();
  });

  it('keeps Tab and Shift+Tab inside, skipping hidden and disabled controls', () => {
    hold(dialog('<input id="a"><button id="x" disabled>x</button><span hidden><button id="h">h</button></span><button id="b">b</button>'));
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      key(active(), 'Tab');
      seen.push(active().id);
    }
    key(active(), 'Tab', { shiftKey: true });
    seen.push(active().id);
    expect(seen).toEqual(['b', 'a', 'b', 'a']);
    expect(pageKeys).toEqual([]);
  });

  it('cycles backwards on a real Shift+Tab, which WebKitGTK sends unnamed (GTK ISO_Left_Tab)', () => {
    hold(dialog('<input id="a"><button id="b">b</button><button id="c">c</button>'));
    const seen: string[] = [];
    for (let i = 0; i < 3; i++) {
      const e = key(active(), 'Unidentified', { code: 'Tab', keyCode: 9, shiftKey: true });
      seen.push(active().id + (e.defaultPrevented ? '' : ' (not prevented)'));
    }
    expect(seen).toEqual(['c', 'b', 'a']);
    expect(pageKeys).toEqual([]);
  });

  it('sends no key to the page behind, even when focus left the dialog', () => {
    const back = dialog('<input id="a">');
    hold(back);
    key(active(), 'x');
    composer.focus(); // what a click on the page behind could do
    const e = key(composer, 'Enter');
    expect(e.defaultPrevented).toBe(true);
    expect(pageKeys).toEqual([]);
    expect(active().id).toBe('a');
  });

  it('confirms with Enter in a field and presses the focused button instead of confirming', () => {
    const back = dialog('<input id="a"><button id="cancel">cancel</button><button id="ok">ok</button>');
    const onEnter = vi.fn();
    const cancel = vi.fn();
    back.querySelector('#cancel')!.addEventListener('click', cancel);
    hold(back, { onEnter });
    key(active(), 'Enter');
    expect(onEnter).toHaveBeenCalledTimes(1);
    (back.querySelector('#cancel') as HTMLElement).focus();
    key(active(), 'Enter');
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(onEnter).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['while composing', { isComposing: true }, '<input id="a">'],
    ['in a multi-line field', {}, '<textarea id="a"></textarea>'],
  ])('leaves Enter alone %s', (_name, init, inner) => {
    const onEnter = vi.fn();
    hold(dialog(inner), { onEnter });
    key(active(), 'Enter', init);
    expect(onEnter).not.toHaveBeenCalled();
  });

  it('leaves Enter alone when the field handled it already', () => {
    const back = dialog('<input id="a">');
    back.querySelector('input')!.addEventListener('keydown', (e) => e.preventDefault());
    const onEnter = vi.fn();
    hold(back, { onEnter });
    key(active(), 'Enter');
    expect(onEnter).not.toHaveBeenCalled();
  });

  // [case, how the second dialog is paired, what one Escape runs]
  it.each([
    ['the top one only', (_first: HTMLElement) => ({}), ['second']],
    ['the top one and the one it is paired with below', (first: HTMLElement) => ({ pairedWith: first }), ['second', 'first']],
    ['not a paired one that does not lie directly below', (_first: HTMLElement) => ({ pairedWith: document.body }), ['second']],
  ])('runs Escape, from anywhere, for %s', (_name, pair, heard) => {
    const seen: string[] = [];
    const first = dialog('<input id="a">');
    hold(first, { onEscape: () => seen.push('first') });
    const h2 = hold(dialog('<input id="b">'), { ...pair(first), onEscape: () => seen.push('second') });
    key(document.body, 'Escape');
    expect(seen).toEqual(heard);
    h2.release();
    key(active(), 'Escape');
    expect(seen).toEqual([...heard, 'first']);
  });

  it('keeps the focus in the top dialog when one under it takes it by script (a late focus of its own field)', () => {
    hold(dialog('<input id="a">'));
    hold(dialog('<button id="b">b</button>'));
    (document.getElementById('a') as HTMLElement).focus();
    expect(active().id).toBe('b');
  });

  it('draws a dialog that opens over a higher one above it', () => {
    const first = dialog('<input id="a">');
    first.style.zIndex = '1000';
    hold(first);
    const second = dialog('<input id="b">');
    second.style.zIndex = '80';
    hold(second);
    const third = dialog('<input id="c">');
    third.style.zIndex = '2000';
    hold(third);
    expect([second.style.zIndex, third.style.zIndex]).toEqual(['1001', '2000']);
  });

  it('lets the page hear Escape too (a gesture on the chart ends under a dialog)', () => {
    hold(dialog('<input id="a">'), { onEscape: () => {} });
    const e = key(active(), 'Escape');
    expect([e.defaultPrevented, pageKeys]).toEqual([true, ['Escape']]);
  });

  it.each([
    ['isComposing', { isComposing: true }],
    ['keyCode 229', { keyCode: 229 }],
  ])('leaves Tab and Escape to the input method while it composes (%s)', (_name, init) => {
    const onEscape = vi.fn();
    hold(dialog('<input id="a"><button id="b">b</button>'), { onEscape });
    const esc = key(active(), 'Escape', init);
    const tab = key(active(), 'Tab', init);
    expect([onEscape.mock.calls.length, active().id, esc.defaultPrevented, tab.defaultPrevented]).toEqual([0, 'a', false, false]);
  });

  it('gives focus back on release: to the dialog below, then to the page', () => {
    const h1 = hold(dialog('<input id="a">'));
    const h2 = hold(dialog('<input id="b">'));
    expect(active().id).toBe('b');
    h2.release();
    expect(active().id).toBe('a');
    h1.release();
    expect(active()).toBe(composer);
    expect(keyboardHeld()).toBe(false);
    key(composer, 'Enter');
    expect(pageKeys).toEqual(['Enter', 'Enter']);
  });

  it('gives focus on release to the neighbour of what had it when that is gone', () => {
    document.body.insertAdjacentHTML('beforeend', '<button id="opener">open</button>');
    const opener = document.getElementById('opener')!;
    opener.focus();
    const h = hold(dialog('<input id="a">'), { fallbackFocus: () => composer });
    opener.remove();
    h.release();
    expect(active().id).toBe('behind');
  });

  it('gives focus to the fallback on release when nothing had it', () => {
    composer.blur(); // a menu that opened the dialog closed first
    const h = hold(dialog('<input id="a">'), { fallbackFocus: () => composer });
    h.release();
    expect(active()).toBe(composer);
  });

  // What a redraw of the dialog's content puts in place of the focused control.
  it.each([
    ['the same id', '<button id="x">x</button><button id="y">y</button>', '#y', 'y'],
    ['the same data attributes', '<button data-uid="a">a</button><button data-uid="b&quot;">b</button>', '[data-uid="b\\""]', 'b"'],
    ['nothing to tell it by: the one at its place', '<button>a</button><button>b</button>', 'button:last-child', 'b'],
  ])('keeps focus on the same control after a redraw: %s', (_name, inner, focusSel, label) => {
    const back = dialog(inner);
    const h = hold(back);
    back.querySelector<HTMLElement>(focusSel)!.focus();
    const card = back.querySelector('[role="dialog"]')!;
    card.innerHTML = inner;
    expect(active()).toBe(document.body);
    h.refocus();
    expect(active().id || active().dataset.uid || active().textContent).toBe(label);
    expect(active().matches(':focus-visible, .focus-ring')).toBe(true);
  });

  describe('a menu', () => {
    function menu(): { el: HTMLElement; close: ReturnType<typeof vi.fn> } {
      const el = document.createElement('div');
      el.innerHTML = '<button id="m1">one</button><button id="m2">two</button>';
      document.body.appendChild(el);
      const close = vi.fn();
      const h = hold(el, { menu: true, onEscape: close });
      close.mockImplementation(() => h.release());
      return { el, close };
    }

    it.each([
      ['Tab', () => key(active(), 'Tab')],
      ['Shift+Tab', () => key(active(), 'Tab', { shiftKey: true })],
      ['Escape', () => key(active(), 'Escape')],
      ['the focus moving elsewhere', () => document.getElementById('behind')!.focus()],
    ])('closes on %s, and the focus goes back to its opener', (_name, act) => {
      const opener = document.getElementById('behind')!;
      opener.focus();
      const m = menu();
      expect(active().id).toBe('m1');
      act();
      expect(m.close).toHaveBeenCalledTimes(1);
      expect(active()).toBe(opener);
      expect(pageKeys).not.toContain('Tab');
    });

    it('over a dialog: Escape closes the menu only, and the focus goes back into the dialog', () => {
      const onEscape = vi.fn();
      hold(dialog('<input id="a"><button id="more">more</button>'), { onEscape });
      (document.getElementById('more') as HTMLElement).focus();
      const m = menu();
      key(active(), 'Escape');
      expect([m.close.mock.calls.length, onEscape.mock.calls.length, active().id]).toEqual([1, 0, 'more']);
    });
  });

  it('lets go of a dialog that was taken off the page without its release', () => {
    const back = dialog('<input id="a">');
    hold(back);
    back.remove();
    composer.focus();
    key(composer, 'a');
    expect(pageKeys).toEqual(['a', 'a']);
    expect(keyboardHeld()).toBe(false);
  });
});
