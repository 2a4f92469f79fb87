import { beforeEach, describe, expect, it } from 'vitest';

import { patch, wireOnce } from './patch';

const $ = <T extends Element = HTMLElement>(sel: string) => document.querySelector<T>(sel)!;
const rows = (...ids: string[]) =>
  ids.map((id) => `<div class="row" data-id="${id}"><span>${id}</span><button class="del" data-id="${id}">x</button></div>`).join('');

beforeEach(() => {
  document.body.innerHTML = '<div id="view"></div>';
});

describe('patch keeps the node the user is in', () => {
  const view = () => $('#view');

  // Each redraw changes what stands around a field the user is typing in.
  it.each<[string, string, string]>([
    ['a row inserted before it', '<div><textarea id="t"></textarea></div>', '<p>new</p><div><textarea id="t"></textarea></div>'],
    [
      'its attributes changed',
      '<div><textarea id="t" placeholder="a"></textarea></div>',
      '<div><textarea id="t" placeholder="b" class="x"></textarea></div>',
    ],
    ['the markup giving it another value', '<div><textarea id="t"></textarea></div>', '<div><textarea id="t">server text</textarea></div>'],
    [
      'a sibling list redrawn',
      `<div id="list">${rows('a', 'b')}</div><textarea id="t"></textarea>`,
      `<div id="list">${rows('c', 'a')}</div><textarea id="t"></textarea>`,
    ],
    [
      'an input without an id in its place',
      '<div class="f"><input class="q"></div>',
      '<h1>x</h1><div class="f"><input class="q" value="markup"></div>',
    ],
  ])('%s', (_name, before, after) => {
    patch(view(), before);
    const field = view().querySelector<HTMLTextAreaElement | HTMLInputElement>('textarea, input')!;
    const parent = field.parentElement;
    field.focus();
    field.value = 'alpha beta';
    field.setSelectionRange(2, 5, 'backward');

    patch(view(), after);

    const now = view().querySelector<HTMLTextAreaElement | HTMLInputElement>('textarea, input')!;
    expect(now).toBe(field);
    expect(now.parentElement).toBe(parent);
    expect(document.activeElement).toBe(field);
    expect([now.value, now.selectionStart, now.selectionEnd, now.selectionDirection]).toEqual(['alpha beta', 2, 5, 'backward']);
  });

  it('leaves the size a field was grown to by its own script when the markup gives it no style', () => {
    patch(view(), '<textarea id="t" rows="1"></textarea>');
    $('#t').style.height = '64px';
    patch(view(), '<textarea id="t" rows="1" placeholder="ask"></textarea>');
    expect([$('#t').style.height, $('#t').getAttribute('placeholder')]).toEqual(['64px', 'ask']);
  });

  it('leaves the value of a field the user is not in, and fills a new field from its markup', () => {
    patch(view(), '<input id="host"><input id="port">');
    $<HTMLInputElement>('#host').value = 'typed';
    patch(view(), '<input id="host" value="found"><input id="port" value="5432"><input id="db" value="main">');
    expect([$<HTMLInputElement>('#host').value, $<HTMLInputElement>('#db').value]).toEqual(['typed', 'main']);
  });

  it('never turns a text field into a secret one under the user', () => {
    patch(view(), '<input id="ask" type="text">');
    const asked = $<HTMLInputElement>('#ask');
    asked.focus();
    asked.value = 'which port?';
    patch(view(), '<input id="ask" type="password">');
    const now = $<HTMLInputElement>('#ask');
    expect(now).not.toBe(asked);
    expect([now.type, now.value]).toEqual(['password', '']);
  });
});

describe('patch matches items by their data attributes', () => {
  const list = () => $('#view');

  it('keeps each row and its controls with their item when rows come and go around them', () => {
    patch(list(), rows('m1', 'm2', 'm3'));
    const m2 = $('[data-id="m2"].row');
    const del = $<HTMLButtonElement>('button[data-id="m2"]');
    del.focus();
    patch(list(), rows('m0', 'm2', 'm3', 'm4'));
    expect($('[data-id="m2"].row')).toBe(m2);
    expect(document.activeElement).toBe(del);
    expect(del.dataset.id).toBe('m2');
    expect([...list().querySelectorAll('.row')].map((r) => r.textContent)).toEqual(['m0x', 'm2x', 'm3x', 'm4x']);
  });

  it('gives the focus to the list, not to another item, when its item is gone', () => {
    const list = '<div id="msgs" role="log" aria-label="Messages" tabindex="-1">';
    document.body.innerHTML = `<div id="view">${list}${rows('m1', 'm2')}</div></div>`;
    $<HTMLButtonElement>('button[data-id="m1"]').focus();
    patch($('#view'), `${list}${rows('m2')}</div>`);
    expect(document.activeElement?.id).toBe('msgs');
  });

  // What the focus is on keeps its node, and its content follows the markup
  // like any other element's: a list that took the focus when its row went,
  // a button whose label changes.
  it.each<[string, string, string, string, string]>([
    [
      'a list',
      `<div id="msgs" tabindex="-1">${rows('m1')}</div>`,
      '#msgs',
      `<div id="msgs" tabindex="-1">${rows('m1', 'm2')}</div>`,
      'm1xm2x',
    ],
    ['a button', '<button id="go">Start</button>', '#go', '<button id="go">Starting…</button>', 'Starting…'],
  ])('follows the markup inside %s that has the focus', (_name, before, sel, after, text) => {
    patch(list(), before);
    const el = $(sel);
    el.focus();
    patch(list(), after);
    expect([document.activeElement === el, el.textContent]).toEqual([true, text]);
  });

  it('keeps the control of its item where two controls of it carry the same data attributes and its row none', () => {
    const entries = (...keys: string[]) =>
      keys
        .map(
          (k) =>
            `<div class="row"><span>${k}</span><button class="go" data-key="${k}">go</button><button class="send" data-key="${k}">send</button></div>`,
        )
        .join('');
    patch(list(), entries('b', 'c', 'd'));
    const go = $<HTMLButtonElement>('button.go[data-key="c"]');
    go.focus();
    patch(list(), entries('c', 'd'));
    expect([document.activeElement === go, go.dataset.key, go.isConnected]).toEqual([true, 'c', true]);
    expect([...list().querySelectorAll('.row')].map((r) => r.firstElementChild?.textContent)).toEqual(['c', 'd']);
  });

  it('reads the markup for an SVG element as SVG', () => {
    const SVG = 'http://www.w3.org/2000/svg';
    document.body.innerHTML = `<svg id="edges"><path data-src="a" data-tgt="b" d="M 0 0"></path></svg>`;
    const edges = $('#edges');
    const kept = edges.querySelector('path');
    patch(edges, '<path data-src="a" data-tgt="b" d="M 1 1"></path><path data-src="a" data-tgt="c" d="M 2 2"></path>');
    const paths = [...edges.children];
    expect(paths.map((p) => [p.namespaceURI, p.getAttribute('d')])).toEqual([
      [SVG, 'M 1 1'],
      [SVG, 'M 2 2'],
    ]);
    expect(paths[0]).toBe(kept);
  });

  it('keeps no id of its own on the page', () => {
    patch(list(), rows('a', 'b'));
    patch(list(), rows('b', 'c'));
    expect(list().querySelectorAll('[id]').length).toBe(0);
  });
});

describe('what another view draws inside the markup', () => {
  const view = () => $('#view');
  // The layout's markup gives the list empty; the list's own view fills it.
  const shell = (title: string) => `<h1>${title}</h1><div id="list" class="x"></div><textarea id="t"></textarea>`;

  it('stays as that view drew it, children and attributes, where `keep` names it', () => {
    patch(view(), shell('a'));
    patch($('#list'), rows('r1', 'r2'));
    $('#list').classList.add('open');
    const del = $<HTMLButtonElement>('button[data-id="r2"]');
    del.focus();
    patch(view(), shell('b'), { keep: '#list' });
    expect([$('h1').textContent, $('#list').className, document.activeElement]).toEqual(['b', 'x open', del]);
    patch(view(), shell('c'));
    expect([$('#list').children.length, $('#list').className]).toEqual([0, 'x']);
  });

  it('stands, where `keep` names it, for the markup element of its item whatever its classes (a player mounted in its slot)', () => {
    const slot = (id: string) => `<div class="slot" data-mid="${id}"></div>`;
    patch(view(), slot('v1') + slot('v2'));
    const player = document.createElement('div');
    player.className = 'player';
    player.dataset.mid = 'v2';
    player.innerHTML = '<button data-id="v2">play</button>';
    $('.slot[data-mid="v2"]').replaceWith(player);
    const play = $<HTMLButtonElement>('button[data-id="v2"]');
    play.focus();
    patch(view(), '<p>new</p>' + slot('v0') + slot('v1') + slot('v2'), { keep: '.player' });
    expect([$('[data-mid="v2"]'), player.className, document.activeElement]).toEqual([player, 'player', play]);
    expect([...view().children].map((c) => c.className || c.tagName)).toEqual(['P', 'slot', 'slot', 'player']);
    expect(view().querySelectorAll('[id]').length).toBe(0);
  });

  it('is wired once however often the view is patched', () => {
    const clicks: string[] = [];
    for (const title of ['a', 'b', 'b']) {
      patch(view(), shell(title));
      wireOnce($('h1'), 'click', (h) => h.addEventListener('click', () => clicks.push(h.textContent!)));
    }
    $('h1').click();
    expect(clicks).toEqual(['b']);
  });
});
