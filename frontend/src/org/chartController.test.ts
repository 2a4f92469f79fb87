import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createOrgChartController, type ChartController, type ChartControllerOptions } from './chartController';

// Owner -> a -> b; c under the owner; d detached. Nodes sit 200 px apart.
const MARKUP = `<div id="vp"><div id="cv">
<svg class="dept-edges"><path data-src="__owner__" data-tgt="a"></path><path data-src="a" data-tgt="b"></path><path data-src="__owner__" data-tgt="c"></path></svg>
<div class="dept-node owner" style="left:0px;top:0px"><div class="dept-node-name">Acme</div></div>
<button class="dept-node dept" data-dept="a" data-name="Sales" style="left:200px;top:0px"><span class="dept-node-name">Sales</span><span class="dept-agent-dots"><span class="dept-agent-dot"></span><span class="dept-agent-dot" data-agent="ag1"></span></span>
<span class="dept-members"><span class="dept-member" tabindex="0" data-member="u1" data-dept="a" data-name="Kim" data-subtree="1"></span></span></button>
<button class="dept-node dept" data-dept="b" data-name="Ops" style="left:400px;top:0px"></button>
<button class="dept-node dept" data-dept="c" data-name="HR" style="left:600px;top:0px"></button>
<button class="dept-node dept" data-dept="d" data-name="Lab" style="left:800px;top:0px"></button>
<div id="blank" style="left:0;top:500px"></div>
</div></div>`;

let ctl: ChartController;
let under: Element | null;
let calls: { fn: string; args: unknown[] }[];

const q = (s: string) => document.querySelector(s) as HTMLElement;
const node = (id: string) => q(`[data-dept="${id}"]`);
const handle = (id: string, side: string) =>
  q(`${id === '__owner__' ? '.owner' : `[data-dept="${id}"]`} .dept-handle[data-handle="${side}"]`);

function ptr(type: string, target: Element, x: number, y = 0): void {
  const e = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, button: 0 });
  Object.defineProperty(e, 'pointerId', { value: 7 });
  target.dispatchEvent(e);
}

function start(extra: Partial<ChartControllerOptions> = {}): void {
  const record =
    (fn: string) =>
    (...args: unknown[]) =>
      calls.push({ fn, args });
  ctl = createOrgChartController({
    viewport: q('#vp'),
    canvas: q('#cv'),
    clientToCanvas: (x, y) => ({ x, y }),
    onTalkToDept: record('talk'),
    onOpenAiSetup: record('aiSetup'),
    onConnect: record('connect'),
    onDetach: record('detach'),
    onDeptPrompt: record('deptPrompt'),
    onAgentPrompt: record('agentPrompt'),
    handlesEnabled: true,
    canManageMembers: true,
    onToggleSubtreeRead: record('subtree'),
    subtreeReadLabel: 'Sub-departments',
    onNodeMove: record('move'),
    onPositionSave: record('save'),
    labels: { aiSetup: 'Set up with AI', talk: 'Talk' },
    ...extra,
  });
}

beforeEach(() => {
  document.body.innerHTML = MARKUP;
  calls = [];
  under = null;
  document.elementFromPoint = () => under;
  vi.stubGlobal('requestAnimationFrame', () => 1);
  vi.stubGlobal('cancelAnimationFrame', () => {});
});
afterEach(() => {
  ctl.destroy();
  vi.unstubAllGlobals();
});

describe('gestures', () => {
  it.each([
    ['the owner', '.owner', false],
    ['its own parent (an ancestor)', '[data-dept="a"]', false],
    ['a node of another branch', '[data-dept="c"]', true],
    ['a detached node', '[data-dept="d"]', true],
  ])('a connect gesture from b onto %s', (_n, target, valid) => {
    start();
    ptr('pointerdown', handle('b', 'bottom'), 0);
    under = q(target);
    ptr('pointermove', handle('b', 'bottom'), 10);
    expect(q(target).classList.contains('connect-target')).toBe(valid);
    ptr('pointerup', handle('b', 'bottom'), 10);
    expect(document.querySelector('.dept-connect-ghost')).toBeNull();
    expect(calls.filter((c) => c.fn === 'connect')).toEqual(valid ? [{ fn: 'connect', args: [q(target).dataset.dept, 'b'] }] : []);
  });

  it('a connect from a onto its own child b is refused (a descendant)', () => {
    start();
    ptr('pointerdown', handle('a', 'right'), 0);
    under = node('b');
    ptr('pointermove', handle('a', 'right'), 5);
    expect(node('b').classList.contains('connect-target')).toBe(false);
  });

  it.each([
    ['on empty canvas', () => q('#blank'), ['d']],
    ['over a node', () => node('c'), []],
    ['outside the viewport', () => document.body, []],
  ])('a detach gesture released %s', (_n, where, detached) => {
    start();
    ptr('pointerdown', handle('d', 'top'), 0);
    under = where();
    ptr('pointerup', handle('d', 'top'), 0);
    expect(calls.filter((c) => c.fn === 'detach').map((c) => c.args[0])).toEqual(detached);
  });

  it('Escape ends a gesture without a call', () => {
    start();
    ptr('pointerdown', handle('b', 'bottom'), 0);
    expect(document.querySelector('.dept-connect-ghost')).not.toBeNull();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(document.querySelector('.dept-connect-ghost')).toBeNull();
    under = node('c');
    ptr('pointerup', handle('b', 'bottom'), 0);
    expect(calls).toEqual([]);
  });
});

describe('presses, drags and clicks', () => {
  it('a press under 4 px selects and shows the talk button, whose click talks', () => {
    start();
    ptr('pointerdown', node('a'), 0);
    ptr('pointermove', node('a'), 2, 2);
    ptr('pointerup', node('a'), 2, 2);
    node('a').click();
    expect(node('a').classList.contains('selected')).toBe(true);
    const talk = q('[data-dept="a"] .dept-node-talk');
    expect(talk.textContent).toBe('Talk');
    talk.click();
    expect(calls).toEqual([{ fn: 'talk', args: ['a', 'Sales'] }]);
  });

  it('a drag of 4 px or more moves the node, saves the rounded place once and swallows the click', () => {
    start();
    ptr('pointerdown', node('a'), 0);
    ptr('pointermove', node('a'), 2.4, 2.6);
    ptr('pointermove', node('a'), 10.4, 20.6);
    expect(node('a').style.left).toBe('210.4px');
    ptr('pointerup', node('a'), 10.4, 20.6);
    node('a').click();
    expect(calls).toEqual([
      { fn: 'save', args: ['a', 210, 21] },
      { fn: 'move', args: ['a', 210, 21] },
    ]);
    expect(node('a').classList.contains('selected')).toBe(false);
    expect(node('a').classList.contains('dragging')).toBe(false);
  });

  it('a cancelled drag reports the unrounded place and saves nothing', () => {
    start();
    ptr('pointerdown', node('a'), 0);
    ptr('pointermove', node('a'), 10.5, 0);
    ptr('pointercancel', node('a'), 10.5, 0);
    expect(calls).toEqual([{ fn: 'move', args: ['a', 210.5, 0] }]);
  });

  it('the owner does not move', () => {
    start();
    ptr('pointerdown', q('.owner'), 0);
    ptr('pointermove', q('.owner'), 50, 50);
    ptr('pointerup', q('.owner'), 50, 50);
    expect(q('.owner').style.left).toBe('0px');
    expect(calls).toEqual([]);
  });

  it('a click on empty canvas clears the selection', () => {
    start();
    ctl.setSelected('a');
    q('#blank').click();
    expect(document.querySelector('.selected')).toBeNull();
    expect(document.querySelector('.dept-node-talk')).toBeNull();
  });
});

describe('double-clicks and menus', () => {
  const dbl = (el: Element) => el.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));

  it.each([
    [
      "the owner's bottom handle detaches every top-level department",
      () => handle('__owner__', 'bottom'),
      [
        { fn: 'detach', args: ['a'] },
        { fn: 'detach', args: ['c'] },
      ],
    ],
    ["a node's top handle detaches the node", () => handle('b', 'top'), [{ fn: 'detach', args: ['b'] }]],
    ['an agent dot opens its prompt', () => q('[data-agent="ag1"]'), [{ fn: 'agentPrompt', args: ['a', 'ag1'] }]],
    [
      "the head's dot opens the department prompt",
      () => q('[data-dept="a"] .dept-agent-dot:not([data-agent])'),
      [{ fn: 'agentPrompt', args: ['a', null] }],
    ],
    ['a department opens its prompt', () => node('c'), [{ fn: 'deptPrompt', args: ['c'] }]],
    ['an edge detaches its child', () => q('path[data-tgt="b"]'), [{ fn: 'detach', args: ['b'] }]],
  ])('a double-click on %s', (_n, target, expected) => {
    start();
    dbl(target());
    expect(calls).toEqual(expected);
  });

  it('without handles there are no handles and double-clicks do nothing, but nodes still drag', () => {
    start({ handlesEnabled: false });
    expect(document.querySelector('.dept-handle')).toBeNull();
    dbl(node('c'));
    ptr('pointerdown', node('c'), 0);
    ptr('pointermove', node('c'), 30, 0);
    ptr('pointerup', node('c'), 30, 0);
    expect(calls.map((c) => c.fn)).toEqual(['save', 'move']);
  });

  it("the member menu toggles the member's switch; the canvas menu offers the AI set-up", () => {
    start();
    const ctx = (el: Element) =>
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 6 }));
    ctx(q('.dept-member'));
    expect(q('.dept-menu .dept-menu-check').classList.contains('on')).toBe(true);
    expect(q('.dept-menu').textContent).toBe('Sub-departments');
    q('.dept-menu-item').click();
    expect(calls).toEqual([{ fn: 'subtree', args: ['a', 'u1', 'Kim', false] }]);
    expect(document.querySelector('.dept-menu')).toBeNull();
    ctx(node('c'));
    expect(document.querySelector('.dept-menu')).toBeNull();
    ctx(q('#blank'));
    expect(q('.dept-menu').textContent).toBe('Set up with AI');
    document.body.dispatchEvent(new MouseEvent('pointerdown', { bubbles: true }));
    expect(document.querySelector('.dept-menu')).toBeNull();
  });

  it('the member menu works from the keyboard: the menu key on a member opens it with the focus inside, Escape gives it back', () => {
    start();
    const member = q('.dept-member');
    member.focus();
    expect(document.activeElement).toBe(member);
    const key = (k: string, init: KeyboardEventInit = {}) =>
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
    key('ContextMenu');
    const menu = q('.dept-menu');
    // The switch is a checkbox item that says whether it is on.
    const item = document.activeElement!;
    expect([menu.getAttribute('role'), item.getAttribute('role'), item.getAttribute('aria-checked')]).toEqual([
      'menu',
      'menuitemcheckbox',
      'true',
    ]);
    key('Escape');
    expect([document.querySelector('.dept-menu'), document.activeElement]).toEqual([null, member]);
    key('F10', { shiftKey: true });
    key('Enter');
    expect(calls).toEqual([{ fn: 'subtree', args: ['a', 'u1', 'Kim', false] }]);
    expect(document.querySelector('.dept-menu')).toBeNull();
  });

  it.each([
    ['the viewport', () => q('#vp')],
    ['a department node', () => node('c')],
  ])('the canvas menu opens from the keyboard on %s', (_name, target) => {
    start();
    // The viewport is a Tab stop of its own, so the keyboard reaches the canvas.
    expect(q('#vp').tabIndex).toBe(0);
    const el = target();
    el.focus();
    el.dispatchEvent(new KeyboardEvent('keydown', { key: 'ContextMenu', bubbles: true, cancelable: true }));
    expect([q('.dept-menu')?.textContent, document.activeElement?.matches('.dept-menu-item')]).toEqual(['Set up with AI', true]);
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(calls.map((c) => c.fn)).toEqual(['aiSetup']);
  });

  it('the call to action runs the latest onClick and goes on destroy', () => {
    start();
    const first = vi.fn();
    const second = vi.fn();
    ctl.renderEmptyCta(true, first, { title: 'No departments', btn: 'Start' });
    ctl.renderEmptyCta(true, second, { title: 'No departments', btn: 'Start' });
    expect(document.querySelectorAll('.dept-empty-cta')).toHaveLength(1);
    q('.dept-empty-cta-btn').click();
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
    ctl.destroy();
    expect(document.querySelector('.dept-empty-cta')).toBeNull();
  });
});
