// The chat's message bubbles: user and bot bubbles in #msgs, streamed replies
// that grow piece by piece, and whole replies typed out over at most 90
// animation frames. A bubble added or removed asks the chat's empty state to
// follow (chatEvents.refreshChatEmpty).
//
//   appendMessage('user', 'hi');  appendStreamDelta('s1', 'Hel', 'Sales');  revealReply(text);

import { escapeHtml, renderMarkdown, renderMarkdownBlocks } from '../core/text';
import { chatEvents } from '../shell/events';
import { DOC_ICON } from '../shell/layout';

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

interface Stream {
  convo: string; // the conversation the reply belongs to
  text: string;
  shown: number; // how much of text the target shows
  target: HTMLElement;
}
interface Reveal {
  frame: number;
  text: string;
}

const streams = new Map<string, Stream>();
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
  if (all || s.text.length - s.shown <= BURST_CHARS) return s.text.length;
  const limit = s.shown + BURST_CHARS;
  const lineEnd = s.text.lastIndexOf('\n', limit - 1) + 1;
  if (lineEnd > s.shown) return lineEnd;
  // No line ends within it: cut between two code points, not inside one.
  const code = s.text.charCodeAt(limit - 1);
  return code >= 0xd800 && code <= 0xdbff ? limit - 1 : limit;
}

function drawStreams(all = false): void {
  streamFrame = null;
  for (const s of unsettledStreams) {
    s.shown = drawnUpTo(s, all);
    showMarkdown(s.target, s.text.slice(0, s.shown));
    if (s.shown === s.text.length) unsettledStreams.delete(s);
  }
  if (unsettledStreams.size > 0) streamFrame = requestAnimationFrame(() => drawStreams());
  const list = msgs();
  if (list) scrollToBottom(list);
}

export function appendStreamDelta(streamId: string, delta: string, from?: string, convo = ''): void {
  let entry = streams.get(streamId);
  if (!entry) {
    const list = msgs();
    if (!list) return;
    const bubble = document.createElement('div');
    bubble.className = 'msg bot';
    let target: HTMLElement = bubble;
    if (from && from !== PRODUCT_NAME) {
      const label = document.createElement('div');
      label.className = 'msg-from';
      label.textContent = from;
      target = document.createElement('div');
      target.className = 'msg-from-body';
      bubble.append(label, target);
    }
    list.appendChild(bubble);
    chatEvents.refreshChatEmpty.fire();
    entry = { convo, text: '', shown: 0, target };
    streams.set(streamId, entry);
  }
  entry.text += delta;
  unsettledStreams.add(entry);
  if (streamFrame === null) streamFrame = requestAnimationFrame(() => drawStreams());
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

/** A finished reply: the next one with the same id (often the empty one of
 *  a worker that sends none) gets a bubble of its own. */
export function endStream(streamId: string): void {
  streams.delete(streamId);
}

/** The text received so far of a reply of `convo` whose bubble is no longer
 *  in the message list (the list was drawn anew meanwhile); the stream is
 *  forgotten, so that its next piece draws it again where it can be seen. A
 *  detached reply of another conversation (one left while it streamed, whose
 *  end may never come) is forgotten too, its text not taken. */
export function takeDetachedStream(streamId: string, convo: string): string {
  const entry = streams.get(streamId);
  if (!entry || msgs()?.contains(entry.target)) return '';
  streams.delete(streamId);
  unsettledStreams.delete(entry);
  return entry.convo === convo ? entry.text : '';
}

export function clearStreams(): void {
  if (streamFrame !== null) cancelAnimationFrame(streamFrame);
  streamFrame = null;
  unsettledStreams.clear();
  streams.clear();
}
