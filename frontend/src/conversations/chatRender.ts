// The chat's message bubbles: user and bot bubbles in #msgs, streamed replies
// that grow piece by piece, and whole replies typed out over at most 90
// animation frames.
//
//   configureChatRender({ refreshEmpty, docIcon });
//   appendMessage('user', 'hi');  appendStreamDelta('s1', 'Hel', 'Sales');  revealReply(text);

import { escapeHtml, renderMarkdown, renderMarkdownBlocks } from '../core/text';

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

interface RenderConfig {
  refreshEmpty: () => void;
  docIcon: string;
}

let config: RenderConfig = { refreshEmpty: () => {}, docIcon: '' };

export function configureChatRender(c: RenderConfig): void {
  config = c;
}

interface Stream {
  text: string;
  target: HTMLElement;
}
interface Reveal {
  frame: number;
  text: string;
}

const streams = new Map<string, Stream>();
const reveals = new Map<HTMLElement, Reveal>();

// A reply that grows is drawn again on every piece and every reveal frame.
// The rendering of a longer text starts with the same blocks as before, so
// only the blocks from the first one that differs are replaced: the bubble
// ends up with the same nodes as a full redraw, while the browser parses and
// lays out only the changed tail. Each block is one element, so the record
// of what a target shows holds while its child count matches.
const shownBlocks = new WeakMap<HTMLElement, string[]>();

export function showMarkdown(target: HTMLElement, text: string): void {
  const blocks = renderMarkdownBlocks(text);
  const before = shownBlocks.get(target);
  shownBlocks.set(target, blocks);
  if (!before || target.childNodes.length !== before.length) {
    target.innerHTML = blocks.join('');
    return;
  }
  let same = 0;
  while (same < before.length && same < blocks.length && before[same] === blocks[same]) same++;
  while (target.childNodes.length > same) target.lastChild?.remove();
  if (same < blocks.length) target.insertAdjacentHTML('beforeend', blocks.slice(same).join(''));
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
      chip.innerHTML = config.docIcon + '<span class="msg-doc-name">' + escapeHtml(d.name) + '</span>';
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
  config.refreshEmpty();
  return bubble;
}

export function appendStreamDelta(streamId: string, delta: string, from?: string): void {
  const list = msgs();
  let entry = streams.get(streamId);
  if (!entry) {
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
    config.refreshEmpty();
    entry = { text: '', target };
    streams.set(streamId, entry);
  }
  entry.text += delta;
  showMarkdown(entry.target, entry.text);
  if (list) scrollToBottom(list);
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
  config.refreshEmpty();
  const step = revealStep(text.length);
  let shown = 0;
  const tick = () => {
    shown = Math.min(text.length, shown + step);
    showMarkdown(bubble, text.slice(0, shown));
    // A user who scrolled up to read is not pulled down.
    if (list.scrollHeight - list.scrollTop - list.clientHeight < 40) scrollToBottom(list);
    if (shown < text.length) reveals.set(bubble, { frame: requestAnimationFrame(tick), text });
    else reveals.delete(bubble);
  };
  reveals.set(bubble, { frame: requestAnimationFrame(tick), text });
}

export function finishReveals(): void {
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

/** The text received so far of a reply whose bubble is no longer in the
 *  message list (the list was drawn anew meanwhile); the stream is forgotten,
 *  so that its next piece draws it again where it can be seen. */
export function takeDetachedStream(streamId: string): string {
  const entry = streams.get(streamId);
  if (!entry || msgs()?.contains(entry.target)) return '';
  streams.delete(streamId);
  return entry.text;
}

export function clearStreams(): void {
  streams.clear();
}
