// The chat's message bubbles: user and bot bubbles in #msgs, streamed replies
// that grow piece by piece, and whole replies typed out over at most 90
// animation frames. A bubble added or removed asks the chat's empty state to
// follow (chatEvents.refreshChatEmpty).
//
// A streamed reply is drawn from its record in streamedReplies
// (replyRegistry.ts): its bubble always shows the reply's whole text so far.
//
//   appendMessage('user', 'hi');  showReply(streamedReplies.piece(p));  revealReply(text);

import { escapeHtml, renderMarkdown, renderMarkdownBlocks } from '../core/text';
import { chatEvents } from '../shell/events';
import { DOC_ICON } from '../shell/layout';
import { streamedReplies, type Reply } from './replyRegistry';

const PRODUCT_NAME = 'ORNAVE';

export interface EchoImage {
  src: string;
  name: string;
  mediaType: string;
  size: number;
  key?: string;
}
export interface EchoDoc {
  name: string;
  mediaType: string;
  size: number;
  key: string;
}
export interface EchoMedia {
  images?: EchoImage[];
  docs?: EchoDoc[];
}

// A streamed reply as drawn: the element that shows its text, and how much
// of the text it shows.
interface Stream {
  reply: Reply;
  shown: number;
  target: HTMLElement;
}
interface Reveal {
  frame: number;
  text: string;
}

// Weak: an ended reply is forgotten by the registry, and its drawing with it.
let streams = new WeakMap<Reply, Stream>();
const reveals = new Map<HTMLElement, Reveal>();

// A reply that grows is drawn again on every frame that brings more of it.
// The renderer looks at most one line ahead, and a blank line outside a code
// fence closes every paragraph, list and table, so the blocks before the
// last such line are final: they are rendered and inserted once, and each
// later draw renders only the open text after them. Within that open tail
// the blocks that did not change keep their nodes. Each block is one
// element, so the record holds while the target's child count matches it.
interface Growing {
  settledAt: number; // where the open tail starts in the text
  settledNodes: number; // children of the target drawn for the text before it
  scannedTo: number; // start of the first line not yet looked at
  inFence: boolean; // whether the line at scannedTo is inside a code fence
  tail: string[]; // the open tail's blocks as shown
}

const growing = new WeakMap<HTMLElement, Growing>();
const FENCE_LINE = /^\s*```/;
const BLANK_LINE = /^\s*$/;

/** Shows the rendering of `text`, which extends what `target` showed last. */
export function showMarkdown(target: HTMLElement, text: string): void {
  let g = growing.get(target);
  if (!g || target.childNodes.length !== g.settledNodes + g.tail.length) {
    g = { settledAt: 0, settledNodes: 0, scannedTo: 0, inFence: false, tail: [] };
    growing.set(target, g);
    target.textContent = '';
  }
  // Only complete lines: a last line may still become a fence or gain text.
  let cut = g.settledAt;
  for (let nl = text.indexOf('\n', g.scannedTo); nl >= 0; nl = text.indexOf('\n', g.scannedTo)) {
    const line = text.slice(g.scannedTo, nl);
    if (FENCE_LINE.test(line)) g.inFence = !g.inFence;
    else if (!g.inFence && BLANK_LINE.test(line)) cut = nl + 1;
    g.scannedTo = nl + 1;
  }
  const settled = cut > g.settledAt ? renderMarkdownBlocks(text.slice(g.settledAt, cut)) : [];
  const tail = renderMarkdownBlocks(text.slice(cut));
  const next = settled.length ? settled.concat(tail) : tail;
  let same = 0;
  while (same < g.tail.length && same < next.length && g.tail[same] === next[same]) same++;
  const keep = g.settledNodes + same;
  while (target.childNodes.length > keep) target.lastChild?.remove();
  if (same < next.length) target.insertAdjacentHTML('beforeend', next.slice(same).join(''));
  g.settledAt = cut;
  g.settledNodes += settled.length;
  g.tail = tail;
}

function msgs(): HTMLElement | null {
  return document.getElementById('msgs');
}

function scrollToBottom(list: HTMLElement): void {
  list.scrollTop = list.scrollHeight;
}

function viewerAttrs(el: HTMLElement, f: { name: string; mediaType: string; size: number; key?: string }): void {
  el.dataset.viewer = '1';
  el.dataset.name = f.name;
  el.dataset.type = f.mediaType;
  el.dataset.size = String(f.size);
  if (f.key) el.dataset.key = f.key;
}

export function appendMessage(role: 'user' | 'bot', text: string, media?: EchoMedia): HTMLElement | null {
  const list = msgs();
  if (!list) return null;
  const bubble = document.createElement('div');
  bubble.className = role === 'user' ? 'msg mine' : 'msg bot';
  if (role === 'bot') {
    bubble.innerHTML = renderMarkdown(text);
  } else if (media && ((media.images?.length ?? 0) > 0 || (media.docs?.length ?? 0) > 0)) {
    const box = document.createElement('div');
    box.className = 'msg-media';
    for (const im of media.images ?? []) {
      const img = document.createElement('img');
      img.className = 'msg-img';
      img.src = im.src;
      img.alt = '';
      viewerAttrs(img, im);
      box.appendChild(img);
    }
    for (const d of media.docs ?? []) {
      const chip = document.createElement('span');
      chip.className = 'msg-doc';
      chip.innerHTML = DOC_ICON + '<span class="msg-doc-name">' + escapeHtml(d.name) + '</span>';
      viewerAttrs(chip, d);
      box.appendChild(chip);
    }
    const body = document.createElement('div');
    body.textContent = text;
    bubble.append(box, body);
  } else {
    bubble.textContent = text;
  }
  list.appendChild(bubble);
  scrollToBottom(list);
  chatEvents.refreshChatEmpty.fire();
  return bubble;
}

// Pieces arrive far more often than frames (16 characters each, hundreds a
// second): they only extend the text, and the streams they touched are drawn
// once on the next animation frame. A burst (a worker that sends a whole
// reply's pieces at once, or a reply that was held up) would make that one
// frame render and lay out thousands of characters: a frame adds at most
// BURST_CHARS, ending at a line's end where it can, and the rest follows on
// the next frames.
export const BURST_CHARS = 2000;
const unsettledStreams = new Set<Stream>();
let streamFrame: number | null = null;

/** Where the next draw of `s` ends: all of it, or the frame's share. */
function drawnUpTo(s: Stream, all: boolean): number {
  const text = s.reply.text;
  if (all || text.length - s.shown <= BURST_CHARS) return text.length;
  const limit = s.shown + BURST_CHARS;
  const lineEnd = text.lastIndexOf('\n', limit - 1) + 1;
  if (lineEnd > s.shown) return lineEnd;
  // No line ends within it: cut between two code points, not inside one.
  const code = text.charCodeAt(limit - 1);
  return code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit;
}

function drawStreams(all = false): void {
  streamFrame = null;
  for (const s of unsettledStreams) {
    s.shown = drawnUpTo(s, all);
    showMarkdown(s.target, s.reply.text.slice(0, s.shown));
    if (s.shown === s.reply.text.length) unsettledStreams.delete(s);
  }
  if (unsettledStreams.size > 0) streamFrame = requestAnimationFrame(() => drawStreams());
  const list = msgs();
  if (list) scrollToBottom(list);
}

/** A new bubble for `reply` at the end of `list`; the first piece's sender
 *  label is shown unless it is the product's own name. */
function addReplyBubble(list: HTMLElement, reply: Reply): Stream {
  const bubble = document.createElement('div');
  bubble.className = 'msg bot';
  let target: HTMLElement = bubble;
  if (reply.from && reply.from !== PRODUCT_NAME) {
    const label = document.createElement('div');
    label.className = 'msg-from';
    label.textContent = reply.from;
    target = document.createElement('div');
    target.className = 'msg-from-body';
    bubble.append(label, target);
  }
  list.appendChild(bubble);
  chatEvents.refreshChatEmpty.fire();
  const old = streams.get(reply);
  if (old) unsettledStreams.delete(old);
  const s: Stream = { reply, shown: 0, target };
  streams.set(reply, s);
  return s;
}

/** `reply`, of the conversation on screen, received more: its bubble grows
 *  on the next frame. A reply whose bubble is not in the list (the list was
 *  drawn anew) gets one at its end, showing all of its text. */
export function showReply(reply: Reply): void {
  const list = msgs();
  if (!list) return;
  let s = streams.get(reply);
  if (!s || !list.contains(s.target)) s = addReplyBubble(list, reply);
  unsettledStreams.add(s);
  if (streamFrame === null) streamFrame = requestAnimationFrame(() => drawStreams());
}

/** After the list was drawn anew for `convo` (its history, or the
 *  placeholder while it loads): the replies still streaming there follow,
 *  each once, with all of their text so far. */
export function drawOpenReplies(convo: string): void {
  const list = msgs();
  if (!list) return;
  for (const reply of streamedReplies.openIn(convo)) {
    const on = streams.get(reply);
    if (on && list.contains(on.target)) continue;
    const s = addReplyBubble(list, reply);
    s.shown = reply.text.length;
    showMarkdown(s.target, reply.text);
  }
  scrollToBottom(list);
}

/** Characters added per frame: no reply takes more than 90 frames. */
export function revealStep(length: number): number {
  return Math.max(2, Math.ceil(length / 90));
}

export function revealReply(text: string | null | undefined): void {
  if (!text) return;
  const list = msgs();
  if (!list) return;
  const bubble = document.createElement('div');
  bubble.className = 'msg bot';
  list.appendChild(bubble);
  chatEvents.refreshChatEmpty.fire();
  const step = revealStep(text.length);
  let shown = 0;
  const tick = () => {
    shown = Math.min(text.length, shown + step);
    // A user who scrolled up to read is not pulled down. Measured before the
    // frame's text is drawn: a frame that adds 40 px or more would otherwise
    // count as the user having scrolled away.
    const following = list.scrollHeight - list.scrollTop - list.clientHeight < 40;
    showMarkdown(bubble, text.slice(0, shown));
    if (following) scrollToBottom(list);
    if (shown < text.length) reveals.set(bubble, { frame: requestAnimationFrame(tick), text });
    else reveals.delete(bubble);
  };
  reveals.set(bubble, { frame: requestAnimationFrame(tick), text });
}

/** Shows every reveal in full, and every stream as far as it has arrived. */
export function finishReveals(): void {
  if (streamFrame !== null) {
    cancelAnimationFrame(streamFrame);
    drawStreams(true);
  }
  for (const [bubble, r] of reveals) {
    cancelAnimationFrame(r.frame);
    showMarkdown(bubble, r.text);
  }
  reveals.clear();
}

/** Every streamed reply is forgotten with its drawing (a workspace switch,
 *  a sign-out). */
export function clearStreams(): void {
  if (streamFrame !== null) cancelAnimationFrame(streamFrame);
  streamFrame = null;
  unsettledStreams.clear();
  streams = new WeakMap();
  streamedReplies.clear();
}
