import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DmMessage, DmThread } from './dmApi';
import { openThread, pollThread, renderConversation, sendComposerText } from './conversation';
import { openDmMenu } from './dmMenu';
import { loadBlockList } from './blockReport';
import { closeDmPanel, onDmEvent, openDmPanel } from './dmPanel';
import { uploadGroupImage } from './groupDialogs';
import { refreshThreadList } from './threadList';
import { dm } from './dmState';
import { isUserBusy } from '../panels/update/autoUpdate';
import { click, deferred, settle, setUpDm, type Answer, type DmFixture, type SentRequest } from './dmTesting';
import { renderMessages } from './messageView';
import { holdField, type HeldField } from '../core/fieldTesting';

let fx: DmFixture;
let pages: ((req: SentRequest) => Answer | Promise<Answer>)[];

const group: Partial<DmThread> = { id: 'g1', kind: 'group', title: 'Team', memberCount: 3, unread: 0 };
const direct: Partial<DmThread> = { id: 'd1', kind: 'direct', peerUid: 'p1', peerName: 'Park', unread: 0 };
const msg = (id: string, more: Partial<DmMessage> = {}): Partial<DmMessage> => ({
  id,
  body: 'text ' + id,
  at: '2026-01-05 09:0' + id.slice(-1) + ':00',
  ...more,
});

beforeEach(() => {
  fx = setUpDm();
  pages = [];
  fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [group, direct] } };
  fx.svc.routes['GET /api/dm/block'] = { json: { blocked: [] } };
  // Each poll takes the next scripted page; once they run out, nothing new.
  fx.svc.routes['GET /api/dm/messages'] = (req) => (pages.length ? pages.shift()!(req) : { json: { messages: [] } });
});
afterEach(() => {
  closeDmPanel();
  vi.useRealTimers();
});

async function openWith(id: string, messages: Partial<DmMessage>[], reads: unknown[] = []): Promise<void> {
  pages.push(() => ({ json: { messages, reads } }));
  openDmPanel(fx.app);
  await settle();
  openThread(id);
  await settle();
}
const rows = () => Array.from(fx.app.querySelectorAll<HTMLElement>('#dmmsgs .dm-msg-row'));
const ids = () => rows().map((r) => r.dataset.mid);
const composer = () => fx.app.querySelector<HTMLTextAreaElement>('#dminp')!;

describe('message list', () => {
  it('starts a run at each change of side or sender; only run starts show avatar and group name', async () => {
    await openWith('g1', [
      msg('m1', { senderUid: 'u1', senderName: 'Kim' }),
      msg('m2', { senderUid: 'u1', senderName: 'Kim' }),
      msg('m3', { mine: true }),
      msg('m4', { senderUid: 'u2', senderName: 'Lee' }),
    ]);
    const r = rows();
    expect(r.map((x) => x.classList.contains('run-start'))).toEqual([true, false, true, true]);
    expect(r[0].querySelector('.dm-msg-ava')).not.toBeNull();
    expect(r[1].querySelector('.dm-msg-ava-gap')).not.toBeNull();
    expect(r[2].querySelector('.dm-msg-ava, .dm-msg-ava-gap')).toBeNull();
    expect(r.map((x) => x.querySelector('.dm-sender')?.textContent ?? '')).toEqual(['Kim', '', '', 'Lee']);
  });

  it('names no sender in a direct thread', async () => {
    await openWith('d1', [msg('m1', { senderUid: 'p1', senderName: 'Park' })]);
    expect(fx.app.querySelector('.dm-sender')).toBeNull();
  });

  it('counts a member as unread when the mark is absent or strictly earlier', async () => {
    await openWith(
      'g1',
      [msg('m1', { mine: true, at: '2026-01-05 09:00:00' }), msg('m2', { mine: true, at: '2026-01-05 09:05:00' })],
      [{}, { at: '2026-01-05 09:00:00' }, { at: '2026-01-05T09:10:00Z' }],
    );
    expect(rows().map((r) => r.querySelector('.dm-unread')?.textContent ?? '')).toEqual(['1', '2']);
  });

  it.each([
    ['deleted', { kind: 'deleted', body: 'gone' }, '.dm-msg.deleted', '삭제된 메시지입니다'],
    ['card', { kind: 'card', card: { title: 'Report Q1' } }, '.dm-card', 'Report Q1'],
    ['card without title', { kind: 'card', card: {}, body: 'fallback' }, '.dm-card', 'fallback'],
    ['an unknown kind', { kind: 'sticker', body: 'shown as text' }, '.dm-msg', 'shown as text'],
    ['video', { kind: 'video', att: { size: 10240 } }, '.dm-att-file', 'video10 KB'],
    ['file', { kind: 'file', att: { name: 'a.pdf', size: 500 } }, '.dm-att-file', 'a.pdf0.5 KB'],
    ['markup in a body', { body: '<b>x</b>' }, '.dm-msg', '<b>x</b>'],
  ])('draws %s', async (_n, more, sel, text) => {
    await openWith('d1', [msg('m1', { senderUid: 'p1', ...more } as Partial<DmMessage>)]);
    expect(fx.app.querySelector('#dmmsgs ' + sel)?.textContent).toBe(text);
    expect(fx.app.querySelector('#dmmsgs b')).toBeNull();
  });

  it('shows the note for an empty thread', async () => {
    await openWith('d1', []);
    expect(fx.app.querySelector('#dmmsgs .dm-center-note')?.textContent).toBeTruthy();
  });
});

describe('a thread opens at its newest message', () => {
  // The message list laid out 300 px high, 40 px a row and 200 px more for an
  // image that has loaded; scrollTop clamped as a browser clamps it.
  const tops = new WeakMap<Element, number>();
  const height = (el: Element) => el.querySelectorAll('.dm-msg-row').length * 40 + el.querySelectorAll('img.loaded').length * 200;
  const list = (el: Element) => el.id === 'dmmsgs';
  beforeEach(() => {
    const own = (name: string) => Object.getOwnPropertyDescriptor(Element.prototype, name)!;
    Object.defineProperties(HTMLElement.prototype, {
      clientHeight: {
        configurable: true,
        get: function (this: Element) {
          return list(this) ? 300 : own('clientHeight').get!.call(this);
        },
      },
      scrollHeight: {
        configurable: true,
        get: function (this: Element) {
          return list(this) ? height(this) : 0;
        },
      },
      scrollTop: {
        configurable: true,
        get: function (this: Element) {
          return tops.get(this) ?? 0;
        },
        set: function (this: Element, v: number) {
          tops.set(this, Math.max(0, Math.min(v, height(this) - 300)));
        },
      },
    });
  });
  afterEach(() => {
    for (const name of ['clientHeight', 'scrollHeight', 'scrollTop'])
      delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
  });

  const sixty = Array.from({ length: 60 }, (_, i) =>
    msg('m' + i, { senderUid: 'p1', at: `2026-01-05 09:${String(i).padStart(2, '0')}:00` }),
  );
  const box = () => fx.app.querySelector<HTMLElement>('#dmmsgs')!;
  const fromEnd = () => height(box()) - 300 - box().scrollTop;

  it.each([
    ['the block list answers after the drawing', null, 0],
    ['an image loads after the drawing', 'image', 0],
    ['the reader scrolled up before the block list answered', 'reader', 60 * 40 - 300 - 500],
  ] as const)('%s', async (_what, then, left) => {
    const blockList = deferred<Answer>();
    fx.svc.routes['GET /api/dm/block'] = () => blockList.promise;
    pages.push(() => ({ json: { messages: sixty } }));
    openDmPanel(fx.app);
    openThread('d1');
    await settle();
    expect([rows().length, fromEnd()]).toEqual([60, 0]);
    if (then === 'image') {
      const img = document.createElement('img');
      box().querySelector('.dm-msg-row')!.append(img);
      img.className = 'loaded';
      img.dispatchEvent(new Event('load'));
    }
    if (then === 'reader') {
      box().scrollTop = 500;
      box().dispatchEvent(new Event('scroll'));
    }
    blockList.resolve({ json: { blocked: [] } });
    await settle();
    expect(fromEnd()).toBe(left);
  });
});

describe('polling', () => {
  it('asks after the cursor and appends only unknown ids', async () => {
    await openWith('d1', [msg('m1'), msg('m2')]);
    pages.push(() => ({ json: { messages: [msg('m2'), msg('m3')] } }));
    await pollThread();
    const polls = fx.svc.to('GET', '/api/dm/messages');
    expect(polls.map((p) => p.params.get('after'))).toEqual([null, '2026-01-05 09:02:00']);
    expect(ids()).toEqual(['m1', 'm2', 'm3']);
    expect(dm.cursor).toBe('2026-01-05 09:03:00');
  });

  it('reloads the whole thread when forced and nothing new came', async () => {
    await openWith('d1', [msg('m1'), msg('m2')]);
    pages.push(() => ({ json: { messages: [] } }));
    pages.push(() => ({ json: { messages: [msg('m1'), msg('m2', { kind: 'deleted', body: '' })] } }));
    await pollThread(true);
    expect(fx.svc.to('GET', '/api/dm/messages').map((p) => p.params.get('after'))).toEqual([null, '2026-01-05 09:02:00', null]);
    expect(rows()[1].querySelector('.dm-msg.deleted')).not.toBeNull();
  });

  it('redraws for changed reads only', async () => {
    await openWith('d1', [msg('m1', { mine: true })], [{}]);
    // A redraw keeps the row and makes its attributes what the markup says.
    rows()[0].classList.add('probe');
    pages.push(() => ({ json: { messages: [], reads: [{}] } }));
    await pollThread();
    expect([rows()[0].classList.contains('probe'), rows()[0].querySelector('.dm-unread')?.textContent]).toEqual([true, '1']);
    pages.push(() => ({ json: { messages: [], reads: [{ at: '2026-01-05T10:00:00Z' }] } }));
    await pollThread();
    expect([rows()[0].classList.contains('probe'), rows()[0].querySelector('.dm-unread')]).toEqual([false, null]);
  });

  it('drops the answer of an older poll and of a thread no longer open', async () => {
    await openWith('d1', [msg('m1')]);
    const slow = deferred<Answer>();
    pages.push(() => slow.promise);
    pages.push(() => ({ json: { messages: [msg('m2')] } }));
    const a = pollThread();
    await pollThread();
    slow.resolve({ json: { messages: [msg('m9')] } });
    await a;
    expect(ids()).toEqual(['m1', 'm2']);
    const late = deferred<Answer>();
    pages.push(() => late.promise);
    const b = pollThread();
    pages.push(() => ({ json: { messages: [msg('g5')] } }));
    openThread('g1');
    late.resolve({ json: { messages: [msg('m7')] } });
    await b;
    await settle();
    expect(ids()).toEqual(['g5']);
  });

  it('polls every 12 seconds unless hidden, and stops when the panel closes', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    await openWith('d1', [msg('m1')]);
    const polls = () => fx.svc.to('GET', '/api/dm/messages').length;
    await vi.advanceTimersByTimeAsync(12_000);
    expect(polls()).toBe(2);
    closeDmPanel();
    await vi.advanceTimersByTimeAsync(36_000);
    expect(polls()).toBe(2);
  });
});

describe('composer', () => {
  beforeEach(async () => {
    await openWith('d1', [msg('m1', { senderUid: 'p1' })]);
  });

  it('sends the trimmed text with an echo that takes the answer id', async () => {
    const answer = deferred<Answer>();
    fx.svc.routes['POST /api/dm/messages'] = () => answer.promise;
    composer().value = '  hello  ';
    composer().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle(2);
    expect(fx.svc.to('POST', '/api/dm/messages')[0].body).toEqual({ threadId: 'd1', body: 'hello' });
    expect(composer().value).toBe('');
    expect(ids()[1]).toMatch(/^tmp-\d+$/);
    expect(rows()[1].querySelector('.dm-msg-del')).toBeNull();
    answer.resolve({ json: { id: 'm2', at: '2026-01-05 09:09:00' } });
    await settle();
    expect(ids()).toEqual(['m1', 'm2']);
    expect(rows()[1].querySelector('.dm-msg-del')).not.toBeNull();
    expect(fx.svc.to('GET', '/api/dm/threads')).toHaveLength(2);
  });

  it('does not duplicate a message that a poll fetched before the send answer', async () => {
    const answer = deferred<Answer>();
    fx.svc.routes['POST /api/dm/messages'] = () => answer.promise;
    composer().value = 'hi';
    const sending = sendComposerText();
    pages.push(() => ({ json: { messages: [msg('m2', { mine: true, body: 'hi' })] } }));
    await pollThread();
    answer.resolve({ json: { id: 'm2' } });
    await sending;
    expect(ids()).toEqual(['m1', 'm2']);
    pages.push(() => ({ json: { messages: [msg('m2', { mine: true, body: 'hi' })] } }));
    await pollThread();
    expect(ids()).toEqual(['m1', 'm2']);
  });

  it.each([
    ['blank text', '   ', {}],
    ['Shift+Enter', 'x', { shiftKey: true }],
    ['Enter in a composition', 'x', { isComposing: true }],
    ['Enter of an input method (keyCode 229)', 'x', { keyCode: 229 }],
  ])('does not send %s', async (_n, text, key) => {
    composer().value = text;
    composer().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, ...key }));
    await settle();
    expect(fx.svc.to('POST', '/api/dm/messages')).toHaveLength(0);
  });

  it('refuses a second send while one is under way', async () => {
    const answer = deferred<Answer>();
    fx.svc.routes['POST /api/dm/messages'] = () => answer.promise;
    composer().value = 'one';
    const first = sendComposerText();
    composer().value = 'two';
    await sendComposerText();
    expect(fx.svc.to('POST', '/api/dm/messages')).toHaveLength(1);
    answer.resolve({ json: { id: 'm5' } });
    await first;
  });

  it('on failure removes the echo and gives the text back to the composer, before what was typed meanwhile', async () => {
    fx.svc.routes['POST /api/dm/messages'] = { status: 500, json: {} };
    composer().value = 'lost?';
    await sendComposerText();
    expect(ids()).toEqual(['m1']);
    expect(composer().value).toBe('lost?');
    const answer = deferred<Answer>();
    fx.svc.routes['POST /api/dm/messages'] = () => answer.promise;
    const again = sendComposerText();
    composer().value = 'typed meanwhile';
    composer().focus();
    composer().setSelectionRange(6, 15); // "meanwhile" chosen
    answer.resolve('down');
    await again;
    const c = composer();
    expect([c.value, c.value.slice(c.selectionStart!, c.selectionEnd!), document.activeElement === c]).toEqual([
      'lost?\ntyped meanwhile',
      'meanwhile',
      true,
    ]);
    expect(ids()).toEqual(['m1']);
  });

  it.each([
    ['another thread opened', () => openThread('g1'), () => openThread('d1')],
    ['the panel closed', () => closeDmPanel(), () => openDmPanel(fx.app)],
  ])("a send that fails after %s gives its text back to that thread's composer", async (_n, leave, come) => {
    const answer = deferred<Answer>();
    fx.svc.routes['POST /api/dm/messages'] = () => answer.promise;
    composer().value = 'do not lose me';
    const sending = sendComposerText();
    await settle(2);
    leave();
    await settle();
    answer.resolve({ status: 500, json: {} });
    await sending;
    // Waiting for its thread, it is still the user's: no update restarts now.
    expect(isUserBusy()).toBe(true);
    come();
    await settle();
    expect([dm.openThreadId, composer().value]).toEqual(['d1', 'do not lose me']);
  });

  it('keeps the composer text across a redraw of the same thread only', async () => {
    composer().value = 'draft';
    renderConversation();
    expect(composer().value).toBe('draft');
    openThread('g1');
    expect(composer().value).toBe('');
    expect(composer().maxLength).toBe(4000);
  });
});

describe('deleting', () => {
  beforeEach(async () => {
    fx.svc.routes['DELETE /api/dm/messages'] = { json: {} };
    await openWith('d1', [msg('m1', { mine: true })]);
  });
  const del = () => fx.app.querySelector<HTMLElement>('.dm-msg-del')!;

  it('needs two clicks, and a redraw between them disarms', async () => {
    click(del());
    expect(del().dataset.arm).toBe('1');
    expect(del().classList.contains('arm')).toBe(true);
    renderMessages(false);
    click(del());
    await settle();
    expect(fx.svc.to('DELETE', '/api/dm/messages')).toHaveLength(0);
    click(del());
    await settle();
    expect(fx.svc.to('DELETE', '/api/dm/messages')[0].params.get('id')).toBe('m1');
    expect(rows()[0].querySelector('.dm-msg.deleted')).not.toBeNull();
  });

  it('Enter on an armed delete after a poll redrew the list acts on that message or on nothing, never on another', async () => {
    await openWith('d1', [msg('m1', { mine: true }), msg('m2', { mine: true })]);
    // Enter on a focused button presses it, as the browser does.
    const enter = () => (document.activeElement as HTMLElement).click();
    const m1 = () => fx.app.querySelector<HTMLElement>('.dm-msg-del[data-del="m1"]')!;
    m1().focus();
    enter();
    expect(m1().dataset.arm).toBe('1');
    await settle();
    pages.push(() => ({ json: { messages: [], reads: [{ at: '2026-01-05T10:00:00Z' }] } }));
    await pollThread();
    await settle();
    // The redraw drew the button anew, unarmed, and the focus is back on it.
    expect([(document.activeElement as HTMLElement).dataset.del, m1().dataset.arm]).toEqual(['m1', undefined]);
    enter();
    await settle();
    enter();
    await settle();
    expect(fx.svc.to('DELETE', '/api/dm/messages').map((r) => r.params.get('id'))).toEqual(['m1']);
  });

  it('deleted by keyboard: the focus rests on the message list, read out by its role and name', async () => {
    // Enter on a focused button presses it, as the browser does.
    const enter = () => (document.activeElement as HTMLElement).click();
    del().focus();
    enter();
    enter();
    await settle();
    const a = document.activeElement as HTMLElement;
    expect([rows()[0].querySelector('.dm-msg.deleted') !== null, a.id, a.getAttribute('role'), a.getAttribute('aria-label')]).toEqual([
      true,
      'dmmsgs',
      'log',
      '메시지 내용',
    ]);
  });

  it('leaves the message when the delete fails', async () => {
    fx.svc.routes['DELETE /api/dm/messages'] = { status: 403, json: {} };
    click(del());
    click(del());
    await settle();
    expect(rows()[0].querySelector('.dm-msg.deleted')).toBeNull();
  });
});

describe('menus', () => {
  it('opens the report menu only on another member’s saved message', async () => {
    await openWith('d1', [msg('m1', { senderUid: 'p1' }), msg('m2', { mine: true })]);
    const menu = (i: number) => {
      const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 });
      rows()[i].dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    expect(menu(1)).toBe(false);
    expect(document.querySelector('.ctx-menu')).toBeNull();
    expect(menu(0)).toBe(true);
    click(document.querySelector('.ctx-menu [data-act="report"]'));
    expect(document.querySelector('.ctx-menu')).toBeNull();
    expect(fx.app.querySelector('#dmmodal .dm-modal-title')?.textContent).toBe('사용자 신고');
  });

  it.each<[string, Partial<DmMessage>]>([
    ['text', {}],
    ['card', { kind: 'card', card: { title: 'Report Q1' } }],
    ['file', { kind: 'file', att: { name: 'a.pdf', size: 500 } }],
    ['voice', { kind: 'audio', att: { durationMs: 20000 } }],
  ])('opens the report menu of another member’s %s message by the menu key and Shift+F10', async (_kind, more) => {
    await openWith('d1', [msg('m1', { senderUid: 'p1', ...more }), msg('m2', { mine: true, ...more })]);
    const focusable = (row: HTMLElement) => row.querySelector<HTMLElement>('button, [tabindex]:not([tabindex="-1"])') ?? undefined;
    // The own message has no menu, so the keyboard has nothing to open there.
    expect(rows()[1].querySelector('[tabindex="0"]:not(.dm-audio-track)')).toBeNull();
    const part = focusable(rows()[0]);
    expect(part).toBeDefined();
    for (const init of [{ key: 'ContextMenu' }, { key: 'F10', shiftKey: true }]) {
      part!.focus();
      const ev = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
      part!.dispatchEvent(ev);
      expect([ev.defaultPrevented, document.activeElement?.matches('.ctx-menu [data-act="report"]')]).toEqual([true, true]);
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
      expect([document.querySelector('.ctx-menu'), document.activeElement]).toEqual([null, part]);
    }
    part!.focus();
    part!.dispatchEvent(new KeyboardEvent('keydown', { key: 'ContextMenu', bubbles: true, cancelable: true }));
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect(fx.app.querySelector('#dmmodal .dm-modal-title')?.textContent).toBe('사용자 신고');
  });

  it('stays 8 px inside the window and closes on a press outside', () => {
    Object.defineProperty(HTMLElement.prototype, 'offsetWidth', { configurable: true, get: () => 120 });
    Object.defineProperty(HTMLElement.prototype, 'offsetHeight', { configurable: true, get: () => 60 });
    const picked: string[] = [];
    openDmMenu(window.innerWidth - 2, window.innerHeight - 2, [{ act: 'a', label: 'A', icon: '' }], (a) => picked.push(a));
    const m = document.querySelector<HTMLElement>('.ctx-menu')!;
    expect(m.style.left).toBe(window.innerWidth - 128 + 'px');
    expect(m.style.top).toBe(window.innerHeight - 68 + 'px');
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(document.querySelector('.ctx-menu')).toBeNull();
    expect(picked).toEqual([]);
    delete (HTMLElement.prototype as unknown as Record<string, unknown>).offsetWidth;
    delete (HTMLElement.prototype as unknown as Record<string, unknown>).offsetHeight;
  });
});

describe('a redraw keeps what the user was doing', () => {
  // Each answer that redraws part of the open group's conversation, met with
  // each thing the user may be in the middle of there.
  const redraws: [string, () => Promise<void>][] = [
    [
      'the thread poll with a new message',
      async () => {
        pages.push(() => ({ json: { messages: [msg('m4', { senderUid: 'u1' })] } }));
        await pollThread();
      },
    ],
    [
      'a dm_event with nothing new (the whole thread again)',
      async () => {
        pages.push(() => ({ json: { messages: [] } }));
        pages.push(() => ({ json: { messages: [msg('m1', { mine: true }), msg('m2', { mine: true }), msg('m3', { senderUid: 'u1' })] } }));
        onDmEvent('g1');
        await settle();
      },
    ],
    ['the block list answer', () => loadBlockList()],
    [
      'a group image upload’s answer',
      async () => {
        fx.svc.routes['POST /api/dm/threads/image'] = { json: { avatarUrl: 'v2' } };
        await uploadGroupImage(new File([new Uint8Array(8)], 'g.png', { type: 'image/png' }));
      },
    ],
    ['the thread list refresh', () => refreshThreadList()],
  ];

  type Work = { start: () => void; kept: () => unknown; want: unknown };
  const $ = <T extends HTMLElement>(sel: string) => fx.app.querySelector<T>(sel);
  let held: HeldField;
  let on: HTMLElement;
  const works: [string, Work][] = [
    [
      'typing in the composer (its element, text, caret, selection, focus)',
      {
        start: () => (held = holdField(composer(), 'hello world', [6, 11, 'backward'])),
        kept: () => held.now(composer()),
        want: ['same element', 'same parent', 'value never written', ['hello world', 6, 11, 'backward', true]],
      },
    ],
    [
      "composing in the composer (an input method's composition open)",
      {
        start: () => (held = holdField(composer(), 'a', [1, 1, 'none'], { composing: true })),
        kept: () => held.now(composer()),
        want: ['same element', 'same parent', 'value never written', ['a', 1, 1, 'none', true]],
      },
    ],
    [
      'renaming the group (the editor, its text, caret, focus)',
      {
        start: () => {
          click($('#dmrename'));
          held = holdField($<HTMLInputElement>('#dmrenameinp')!, 'New na', [2, 4, 'forward']);
        },
        kept: () => [dm.renaming, held.now($<HTMLInputElement>('#dmrenameinp'))],
        want: [true, ['same element', 'same parent', 'value never written', ['New na', 2, 4, 'forward', true]]],
      },
    ],
    [
      'on the armed delete of a message (the focus on that message)',
      {
        start: () => {
          const del = (on = $('.dm-msg-del[data-del="m1"]')!);
          del.focus();
          del.click();
        },
        kept: () => [(document.activeElement as HTMLElement).dataset.del ?? document.activeElement?.id, document.activeElement === on],
        want: ['m1', true],
      },
    ],
    [
      'on a thread of the list (the focus on that thread)',
      {
        start: () => (on = $('.dm-thread[data-tid="d1"]')!).focus(),
        kept: () => [(document.activeElement as HTMLElement).dataset.tid ?? document.activeElement?.id, document.activeElement === on],
        want: ['d1', true],
      },
    ],
  ];
  const pairs = redraws.flatMap(([r, run]) => works.map(([w, work]) => [r, w, run, work] as const));

  it.each(pairs)('%s, while %s', async (_r, _w, run, work) => {
    await openWith('g1', [msg('m1', { mine: true }), msg('m2', { mine: true }), msg('m3', { senderUid: 'u1' })]);
    work.start();
    await settle();
    await run();
    await settle();
    expect(work.kept()).toEqual(work.want);
  });

  // The keyboard rests on another member's message (its report menu is one
  // key away) when the whole thread comes again from a dm_event.
  const others = (...ids: string[]) => ids.map((id) => msg(id, { senderUid: 'u1' }));
  it.each<[string, Partial<DmMessage>[], string]>([
    ['the same thread: that message', others('m1', 'm2', 'm3'), 'm2'],
    ['a message before it gone: still that message', others('m2', 'm3'), 'm2'],
    ['a message before it added: still that message', others('m0', 'm1', 'm2', 'm3'), 'm2'],
    ['that message gone: the list, never another message', others('m1', 'm3'), 'dmmsgs'],
  ])('the focus on a message of another member, the thread drawn anew with %s', async (_name, whole, want) => {
    await openWith('g1', others('m1', 'm2', 'm3'));
    fx.app.querySelector<HTMLElement>('[data-mid="m2"] [tabindex="0"]')!.focus();
    pages.push(() => ({ json: { messages: [] } }));
    pages.push(() => ({ json: { messages: whole } }));
    onDmEvent('g1');
    await settle();
    const a = document.activeElement as HTMLElement;
    expect(a.closest<HTMLElement>('.dm-msg-row')?.dataset.mid ?? a.id).toBe(want);
  });

  // The keyboard rests on a control of a voice message's player when the
  // whole thread comes again from a dm_event, with a voice message before it
  // or not.
  const voice = (id: string) => msg(id, { senderUid: 'u1', kind: 'audio', att: { durationMs: 20000 } });
  it.each<[string, string, Partial<DmMessage>[]]>([
    ['its play button', '.dm-audio-btn', []],
    ['its seek bar', '.dm-audio-track', []],
    ['its save button', '.dm-audio-dl', []],
    ['its play button, a voice message added before it', '.dm-audio-btn', [voice('v0')]],
  ])('the focus on %s of a voice message stays there through a dm_event', async (_name, sel, before) => {
    await openWith('g1', [voice('v1'), voice('v2')]);
    const player = fx.app.querySelector<HTMLElement>('[data-mid="v2"] .dm-audio')!;
    player.querySelector<HTMLElement>(sel)!.focus();
    // A player taken out and put back loses the focus and, in a real
    // window, its playback: it never leaves its place.
    const added: Node[] = [];
    const moves = new MutationObserver((rs) => rs.forEach((r) => added.push(...r.addedNodes)));
    moves.observe(fx.app, { childList: true, subtree: true });
    pages.push(() => ({ json: { messages: [] } }));
    pages.push(() => ({ json: { messages: [...before, voice('v1'), voice('v2'), msg('m3', { senderUid: 'u1' })] } }));
    onDmEvent('g1');
    await settle();
    moves.takeRecords().forEach((r) => added.push(...r.addedNodes));
    const putBack = added.includes(player);
    moves.disconnect();
    const a = document.activeElement as HTMLElement;
    expect([a.matches(sel), a.closest<HTMLElement>('.dm-msg-row')?.dataset.mid, player.contains(a), putBack]).toEqual([
      true,
      'v2',
      true,
      false,
    ]);
  });

  it.each(['Say "hi" <b>now</b>', '"><img src=x onerror=alert(1)>', "Tom & Jerry's <team>"])(
    'the name editor opens with the name as it stands, no markup made of it: %s',
    async (title) => {
      fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [{ ...group, title }, direct] } };
      await openWith('g1', [msg('m1', { mine: true })]);
      click(fx.app.querySelector('#dmrename'));
      const inp = fx.app.querySelector<HTMLInputElement>('#dmrenameinp')!;
      expect([inp.value, inp.getAttribute('value')]).toEqual([title, title]);
      expect(fx.app.querySelectorAll('.dm-head b, .dm-head img').length).toBe(0);
    },
  );

  it('the name kept through a redraw is the one saved', async () => {
    fx.svc.routes['PATCH /api/dm/threads'] = { json: {} };
    await openWith('g1', [msg('m1', { mine: true })]);
    click(fx.app.querySelector('#dmrename'));
    fx.app.querySelector<HTMLInputElement>('#dmrenameinp')!.value = 'Core team';
    await loadBlockList();
    fx.app.querySelector('#dmrenameinp')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter' }));
    await settle();
    expect(fx.svc.to('PATCH', '/api/dm/threads').map((r) => r.body)).toEqual([{ threadId: 'g1', title: 'Core team' }]);
    expect([dm.renaming, fx.app.querySelector('#dmheadname')?.textContent]).toEqual([false, 'Core team']);
  });
});
