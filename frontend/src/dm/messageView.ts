// The message list of the open thread: runs of one sender, avatars, sender
// names in groups, per-message unread counts and each message kind.
//
//   renderMessages(true);   // draws into #dmmsgs and scrolls to the end

import { translate } from '../core/i18n';
import { patch } from '../core/patch';
import { escapeHtml } from '../core/text';
import { directoryAvatarUrl, dmMediaImageUrl, parseServiceTime, type DmMessage, type DmReadMark } from './dmApi';
import { imageAttrs, loadDmImages } from './dmImages';
import { dm, openThreadRecord } from './dmState';
import { ICONS } from './icons';
import { formatMessageTime } from './threadList';
import { MOUNTED_PLAYER, mountVoicePlayers } from './voicePlayer';
import { encodePeaks, formatSize, parsePeaks, safeDownloadName } from './voiceUtil';

export function senderKey(m: DmMessage): string {
  return m.senderUid || m.senderEmail || m.senderName || m.id;
}

/** Members whose read mark is absent or strictly earlier than the message. */
export function unreadCountOf(m: DmMessage, reads: DmReadMark[]): number {
  const at = parseServiceTime(m.at);
  let n = 0;
  for (const r of reads) {
    if (!r.at) n++;
    else if (parseServiceTime(r.at) < at) n++;
  }
  return n;
}

export function startsRun(list: DmMessage[], i: number): boolean {
  if (i === 0) return true;
  const prev = list[i - 1];
  return !!prev.mine !== !!list[i].mine || senderKey(prev) !== senderKey(list[i]);
}

function defaultAvatar(label: string, cls: string, extra = ''): string {
  return (
    `<span class="${cls}"${extra} role="img" aria-label="${escapeHtml(label)}">` +
    '<svg viewBox="0 0 28 28" width="28" height="28"><circle cx="14" cy="14" r="14" fill="#E8E8E8"/>' +
    '<circle cx="14" cy="11" r="5" fill="#9B9B9B"/><path d="M5 24a9 7 0 0 1 18 0z" fill="#9B9B9B"/></svg></span>'
  );
}

function senderAvatar(m: DmMessage): string {
  const label = m.senderName || m.senderEmail || m.senderUid || '?';
  if (!m.senderAvatarUrl) return defaultAvatar(label, 'dm-msg-ava');
  const token = 'd:' + m.senderAvatarUrl;
  const blob = dm.imageCache.get(token);
  if (blob) return `<img class="dm-msg-ava" src="${escapeHtml(blob)}" alt="">`;
  if (blob === '') return defaultAvatar(label, 'dm-msg-ava');
  return defaultAvatar(label, 'dm-msg-ava dm-ava-fallback', imageAttrs({ token, url: directoryAvatarUrl(m.senderAvatarUrl) }));
}

function fileChip(kind: 'video' | 'file' | 'image', m: DmMessage): string {
  const att = m.att ?? {};
  const name = att.name || kind;
  const size = formatSize(att.size);
  return (
    `<span class="dm-att-file">${kind === 'video' ? ICONS.video : ICONS.doc}` +
    `<span class="dm-att-name">${escapeHtml(name)}</span>${size ? `<span class="dm-att-size">${escapeHtml(size)}</span>` : ''}</span>`
  );
}

export function attachmentMarkup(m: DmMessage): string {
  const att = m.att ?? {};
  switch (m.kind) {
    case 'audio': {
      const d =
        typeof att.durationMs === 'number' && Number.isFinite(att.durationMs) && att.durationMs > 0 ? Math.floor(att.durationMs) : 0;
      const peaks = parsePeaks(att.peaks);
      return (
        `<div class="dm-audio-slot" data-mid="${escapeHtml(m.id)}" data-dur="${d}"` +
        `${peaks ? ` data-peaks="${encodePeaks(peaks)}"` : ''} data-name="${escapeHtml(safeDownloadName(att.name))}"></div>`
      );
    }
    case 'image': {
      const token = 'att:' + m.id;
      const blob = dm.imageCache.get(token);
      if (blob) return `<img class="dm-att-img" src="${escapeHtml(blob)}" alt="${escapeHtml(att.name ?? '')}">`;
      if (blob === '') return fileChip('image', { ...m, att: { ...att, name: att.name || 'image' } });
      return `<span class="dm-att-img dm-att-ph"${imageAttrs({ token, url: dmMediaImageUrl(m.id) })}></span>`;
    }
    case 'video':
      return fileChip('video', m);
    case 'file':
      return fileChip('file', m);
    default:
      return '';
  }
}

function messageRow(m: DmMessage, i: number, list: DmMessage[], group: boolean): string {
  const run = startsRun(list, i);
  const cls = 'dm-msg-row' + (m.mine ? ' mine' : '') + (run ? ' run-start' : '');
  let out = `<div class="${cls}" data-mid="${escapeHtml(m.id)}">`;
  if (!m.mine) out += run ? senderAvatar(m) : '<span class="dm-msg-ava-gap"></span>';
  out += '<div class="dm-msg-col">';
  if (group && !m.mine && run && m.senderName) out += `<div class="dm-sender">${escapeHtml(m.senderName)}</div>`;
  const time = escapeHtml(formatMessageTime(m.at));
  // Another member's message has a menu (report); the keyboard reaches it on
  // the message itself where the message holds no control of its own (a
  // voice message's player has its buttons and slider). It carries the
  // message's id, so a redraw that adds or drops messages before it keeps
  // the focus on this message, not on whichever stands in its place.
  const stop = !m.mine && !m.id.startsWith('tmp-') && m.kind !== 'audio' ? ` tabindex="0" data-id="${escapeHtml(m.id)}"` : '';
  if (m.kind === 'deleted') {
    out += `<div class="dm-msg-line"><div class="dm-msg deleted"${stop}>${escapeHtml(translate('dmDeletedMsg'))}</div><span class="dm-msg-meta">${time}</span></div>`;
    return out + '</div></div>';
  }
  const unread = unreadCountOf(m, dm.reads);
  const meta = `<span class="dm-msg-meta">${unread > 0 ? `<span class="dm-unread">${unread}</span>` : ''}<span class="dm-msg-time">${time}</span></span>`;
  const del =
    m.mine && !m.id.startsWith('tmp-')
      ? `<button class="dm-msg-del" data-del="${escapeHtml(m.id)}" title="${escapeHtml(translate('dmDelete'))}" aria-label="${escapeHtml(translate('dmDelete'))}">${ICONS.trash}</button>`
      : '';
  const att = attachmentMarkup(m);
  let content: string;
  if (att) content = `<div class="dm-att-wrap"${stop}>${att}</div>`;
  else if (m.kind === 'card' && m.card)
    content = `<div class="dm-msg${m.mine ? ' mine' : ''}"${stop}><span class="dm-card">${ICONS.doc}<span>${escapeHtml(m.card.title || m.body || '')}</span></span></div>`;
  else content = `<div class="dm-msg${m.mine ? ' mine' : ''}"${stop}>${escapeHtml(m.body ?? '')}</div>`;
  out += `<div class="dm-msg-line">` + (m.mine ? meta + del + content : content + meta) + '</div>';
  return out + '</div></div>';
}

// The list follows its newest message from a drawing asked to scroll until
// the reader scrolls away from the end. A later redraw (the conversation drawn
// again when the block list answers, a dialog's change) and an image that
// loads after the drawing keep it there; a reader who scrolled up keeps their
// place, also when the conversation's redraw made the list anew.
let followEnd = false;
let readerTop = 0;
const followed = new WeakSet<HTMLElement>();

function atEnd(box: HTMLElement): boolean {
  return box.scrollTop + box.clientHeight >= box.scrollHeight - 4;
}

function follow(box: HTMLElement): void {
  if (followed.has(box)) return;
  followed.add(box);
  box.addEventListener('scroll', () => {
    if (!box.isConnected) return;
    followEnd = atEnd(box);
    readerTop = box.scrollTop;
  });
  // Loads do not bubble: heard while they go down to the image.
  box.addEventListener(
    'load',
    () => {
      if (followEnd && box.isConnected) box.scrollTop = box.scrollHeight;
    },
    true,
  );
}

export function renderMessages(scroll: boolean): void {
  const box = document.getElementById('dmmsgs');
  if (!box || !dm.container?.contains(box)) return;
  const fresh = !followed.has(box);
  follow(box);
  // The message the user acts on (its delete, its menu) keeps its node, and
  // so the focus, by its id; the redraw disarms every delete. A mounted
  // voice player stays as it plays, in its message's place.
  const group = openThreadRecord()?.kind === 'group';
  patch(
    box,
    dm.messages.length === 0
      ? `<div class="dm-center-note">${escapeHtml(translate('dmNoMsgs'))}</div>`
      : dm.messages.map((m, i, list) => messageRow(m, i, list, group)).join(''),
    { keep: MOUNTED_PLAYER },
  );
  mountVoicePlayers(box);
  void loadDmImages();
  if (scroll) followEnd = true;
  if (followEnd) box.scrollTop = box.scrollHeight;
  else if (fresh) box.scrollTop = readerTop;
}
