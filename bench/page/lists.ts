// The redraw of a long list in the real window: a direct-message thread of
// 2,000 messages and a conversation list of 500, drawn by the views' own
// drawing (their row markup), then redrawn with `patch` and with innerHTML:
// the same markup (nothing changed), one row added at the end, one at the
// start. Built by bench.py into one script (vite, IIFE) that page.js runs on
// the sign-in screen, where neither list is on the page, so the views draw
// into the lists made here.
//
//   window.__benchLists.run({ runs }) -> { thread: Figures, conversations: Figures }
import { patch } from '../../frontend/src/core/patch';
import { renderConversationList } from '../../frontend/src/conversations/conversationList';
import type { DmMessage } from '../../frontend/src/dm/dmApi';
import { dm } from '../../frontend/src/dm/dmState';
import { renderMessages } from '../../frontend/src/dm/messageView';
import { page } from '../../frontend/src/shell/state';

const THREAD_MESSAGES = 2000;
const CONVERSATIONS = 500;

type Shape = 'unchanged' | 'added at the end' | 'added at the start';
type Method = 'patch' | 'innerHTML';
/** Per shape and method: median ms of the redraw, and of the redraw with the
 *  layout it forces. */
type Figures = Record<Shape, Record<Method, { redrawMs: number; withLayoutMs: number }>>;

interface ListBench {
  box: HTMLElement;
  /** The view's markup of the list at first, and with one row more at its
   *  end and at its start. */
  markup: Record<'first' | Exclude<Shape, 'unchanged'>, string>;
}

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
const median = (xs: number[]) => {
  const s = xs.slice().sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function stage(markup: string): HTMLElement {
  const el = document.createElement('div');
  el.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#fff;overflow:hidden';
  el.innerHTML = markup;
  document.body.appendChild(el);
  return el;
}

// A day of messages between two people, some long, in Korean and English.
function message(i: number): DmMessage {
  const minute = String(i % 60).padStart(2, '0');
  const hour = String(9 + (Math.floor(i / 60) % 10)).padStart(2, '0');
  return {
    id: 'm' + i,
    body: i % 7 === 0 ? '이번 분기 매출 보고서를 공유합니다. The numbers are in the second tab; 확인 부탁드려요.' : 'message ' + i,
    at: `2026-01-05 ${hour}:${minute}:00`,
    mine: i % 3 === 0,
    senderUid: i % 3 === 0 ? 'me' : 'p1',
    senderName: 'Park',
  };
}

// The view's drawings of `count` items, of one more at the end and of one
// more at the start (`item(-1)`), drawn by `draw` into `box`.
function drawings<T>(box: HTMLElement, count: number, item: (i: number) => T, draw: (items: T[]) => void): ListBench {
  const markup = (items: T[]) => {
    draw(items);
    return box.innerHTML;
  };
  const all = Array.from({ length: count + 1 }, (_, i) => item(i));
  return {
    box,
    markup: {
      'added at the end': markup(all),
      'added at the start': markup([item(-1), ...all.slice(0, count)]),
      first: markup(all.slice(0, count)),
    },
  };
}

function threadBench(): ListBench {
  const root = stage(
    '<div class="dm-shell"><section class="dm-main"><div id="dmconvo" class="dm-convo"><div id="dmmsgs" class="dm-msgs"></div></div></section></div>',
  );
  dm.container = root;
  dm.openThreadId = 'd1';
  return drawings(root.querySelector<HTMLElement>('#dmmsgs')!, THREAD_MESSAGES, message, (messages) => {
    dm.messages = messages;
    renderMessages(false);
  });
}

function conversationBench(): ListBench {
  const root = stage('<div class="shell"><aside class="sidebar"><div id="convos" class="sb-list"></div></aside></div>');
  page.conversationsLoaded = true;
  page.currentConvoId = 'c3';
  const convo = (i: number) => ({ id: 'c' + i, title: i % 5 === 0 ? '분기 보고서 검토 ' + i : 'Conversation ' + i });
  return drawings(root.querySelector<HTMLElement>('#convos')!, CONVERSATIONS, convo, (list) => {
    page.conversations = list;
    renderConversationList();
  });
}

const METHODS: Record<Method, (box: HTMLElement, markup: string) => void> = {
  patch: (box, markup) => patch(box, markup),
  innerHTML: (box, markup) => {
    box.innerHTML = markup;
  },
};

// Each run starts from the first drawing, laid out and painted; the methods
// take turns, so that the machine's load falls on both alike.
async function measure(b: ListBench, runs: number): Promise<Figures> {
  const out = {} as Figures;
  for (const shape of ['unchanged', 'added at the end', 'added at the start'] as Shape[]) {
    const markup = shape === 'unchanged' ? b.markup.first : b.markup[shape];
    const times: Record<Method, { redraw: number[]; layout: number[] }> = {
      patch: { redraw: [], layout: [] },
      innerHTML: { redraw: [], layout: [] },
    };
    for (let i = 0; i < runs; i++) {
      for (const method of ['patch', 'innerHTML'] as Method[]) {
        b.box.innerHTML = b.markup.first;
        void b.box.offsetHeight;
        await frame();
        const t0 = performance.now();
        METHODS[method](b.box, markup);
        const t1 = performance.now();
        void b.box.offsetHeight;
        const t2 = performance.now();
        times[method].redraw.push(t1 - t0);
        times[method].layout.push(t2 - t0);
      }
    }
    out[shape] = {
      patch: {
        redrawMs: median(times.patch.redraw),
        withLayoutMs: median(times.patch.layout),
      },
      innerHTML: {
        redrawMs: median(times.innerHTML.redraw),
        withLayoutMs: median(times.innerHTML.layout),
      },
    };
  }
  return out;
}

// The rows of the first drawing, as the view drew them.
function rowsOf(b: ListBench, row: string): number {
  b.box.innerHTML = b.markup.first;
  return b.box.querySelectorAll(row).length;
}

async function run({ runs }: { runs: number }): Promise<{
  thread: Figures;
  conversations: Figures;
  rows: Record<string, number>;
}> {
  const thread = threadBench();
  const threadRows = rowsOf(thread, '.dm-msg-row');
  const threadFigures = await measure(thread, runs);
  thread.box.closest('.dm-shell')?.parentElement?.remove();
  dm.container = null;
  const convos = conversationBench();
  const convoRows = rowsOf(convos, '.sb-row');
  const convoFigures = await measure(convos, runs);
  convos.box.closest('.shell')?.parentElement?.remove();
  return {
    thread: threadFigures,
    conversations: convoFigures,
    rows: { thread: threadRows, conversations: convoRows },
  };
}

(window as unknown as { __benchLists: unknown }).__benchLists = { run };
