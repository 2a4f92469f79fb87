// The composer's attachment tray: up to eight files per message. Small images
// travel inside the chat message as data URLs; larger ones are re-encoded and
// uploaded to the worker, like every other file. The send button stays off
// until every item in the tray is ready.
//
//   configureAttachments({ workerHttp, icons });   // the session from core/serviceAccess
//   chooseFiles(input.files);          // the file input's change
//   const { images, attachments, echo } = collectAttachments();   // at send
//   clearAttachments();                // after a send, on entering agent mode

import { translate } from '../core/i18n';
import { isSuccess, serviceCommand, sessionJwt, sessionWorkspaceId, timedUpload } from '../core/serviceAccess';
import { patch, wireOnce } from '../core/patch';
import { escapeHtml } from '../core/text';
import type { EchoDoc, EchoImage } from './chatRender';
import type { CollectedAttachments } from './chatView';

export interface PendingAttachment {
  id: string;
  kind: 'image' | 'doc';
  name: string;
  mediaType: string;
  size: number;
  status: 'processing' | 'ready' | 'blocked';
  error?: string;
  previewUrl?: string;
  inline?: string;
  key?: string;
}

export interface AttachmentsConfig {
  workerHttp: string;
  icons: { warn: string; doc: string; close: string };
}

export interface UploadedFile {
  key: string;
  name: string;
  mediaType: string;
  size: number;
}

export const MAX_ITEMS = 8;
export const MAX_FILE_BYTES = 20_971_520;
export const INLINE_IMAGE_BYTES = 716_800;
export const MAX_IMAGE_BYTES = 5_242_880;
const REENCODE_SMALL_BYTES = 512_000;
const FIRST_SIDE = 2048;
const SECOND_SIDE = 1280;
const JPEG_QUALITY = 0.85;

const IMAGE_EXTENSIONS = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp']);
const INLINE_TYPES = new Set(['image/jpeg', 'image/png', 'image/gif', 'image/webp']);

let config: AttachmentsConfig = {
  workerHttp: '',
  icons: { warn: '', doc: '', close: '' },
};
let items: PendingAttachment[] = [];
let notice = '';
let counter = 0;

export function configureAttachments(c: AttachmentsConfig): void {
  config = { ...c, workerHttp: c.workerHttp.replace(/\/+$/, '') };
}

/** The tray's items in the order chosen (read-only view for the send paths). */
export function attachmentItems(): readonly PendingAttachment[] {
  return items;
}

export function attachmentsReady(): boolean {
  return items.every((i) => i.status === 'ready');
}

export function fileExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot < 0 || dot === name.length - 1) return '';
  return name.slice(dot + 1).toLowerCase();
}

export function attachmentKind(file: { name: string; type: string }): 'image' | 'doc' {
  if ((file.type || '').toLowerCase().startsWith('image/')) return 'image';
  return IMAGE_EXTENSIONS.has(fileExtension(file.name)) ? 'image' : 'doc';
}

/** Decoded bytes of a base64 data URL, from its length alone. */
export function dataUrlSize(dataUrl: string): number {
  const comma = dataUrl.indexOf(',');
  const body = comma < 0 ? '' : dataUrl.slice(comma + 1);
  if (!body) return 0;
  let n = Math.floor((body.length * 3) / 4);
  if (body.endsWith('==')) n -= 2;
  else if (body.endsWith('=')) n -= 1;
  return Math.max(0, n);
}

export function dataUrlType(dataUrl: string): string {
  if (!dataUrl.startsWith('data:')) return '';
  const rest = dataUrl.slice(5);
  const end = rest.search(/[;,]/);
  return (end < 0 ? rest : rest.slice(0, end)).toLowerCase();
}

export function fitSize(width: number, height: number, limit: number): { width: number; height: number } {
  if (!(width > 0) || !(height > 0)) {
    return { width: Math.max(1, Math.floor(width) || 0), height: Math.max(1, Math.floor(height) || 0) };
  }
  const longer = Math.max(width, height);
  if (longer <= limit) return { width: Math.round(width), height: Math.round(height) };
  const f = limit / longer;
  return { width: Math.max(1, Math.round(width * f)), height: Math.max(1, Math.round(height * f)) };
}

export function needsReencode(type: string, size: number): boolean {
  if (type === 'image/gif') return size > MAX_IMAGE_BYTES;
  if (type === 'image/jpeg' || type === 'image/png' || type === 'image/webp') return size > REENCODE_SMALL_BYTES;
  return true;
}

/** The inline data URL when it may travel inside the chat message. */
export function inlineImageData(dataUrl: string | undefined): string | null {
  if (!dataUrl) return null;
  return INLINE_TYPES.has(dataUrlType(dataUrl)) && dataUrlSize(dataUrl) <= MAX_IMAGE_BYTES ? dataUrl : null;
}

/** The bytes of a data URL, decoded here: the page's policy lets fetch reach
 *  only HTTPS and WSS addresses, never data: ones. */
export function dataUrlBytes(dataUrl: string): Blob {
  const comma = dataUrl.indexOf(',');
  const head = comma < 0 ? '' : dataUrl.slice(0, comma);
  const body = comma < 0 ? '' : dataUrl.slice(comma + 1);
  const type = dataUrlType(dataUrl);
  if (!/;base64$/i.test(head)) return new Blob([decodeURIComponent(body)], { type });
  const bin = atob(body);
  const bytes = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
  return new Blob([bytes], { type });
}

function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => (typeof r.result === 'string' ? resolve(r.result) : reject(new Error('unreadable')));
    r.onerror = () => reject(r.error ?? new Error('unreadable'));
    r.readAsDataURL(file);
  });
}

function decodeImage(src: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => resolve(null);
    img.src = src;
  });
}

/** A JPEG of the image with its longest side at most `limit`, on white (the
 *  transparent parts of a PNG would otherwise turn black). */
export async function reencodeImage(dataUrl: string, limit: number): Promise<string | null> {
  const img = await decodeImage(dataUrl);
  if (!img) return null;
  const { width, height } = fitSize(img.naturalWidth || img.width, img.naturalHeight || img.height, limit);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.fillStyle = '#FFFFFF';
  ctx.fillRect(0, 0, width, height);
  ctx.drawImage(img, 0, 0, width, height);
  const out = canvas.toDataURL('image/jpeg', JPEG_QUALITY);
  return out.startsWith('data:') ? out : null;
}

export async function shrinkImage(dataUrl: string): Promise<string | null> {
  if (!needsReencode(dataUrlType(dataUrl), dataUrlSize(dataUrl))) return dataUrl;
  let out = await reencodeImage(dataUrl, FIRST_SIDE);
  if (out && dataUrlSize(out) > MAX_IMAGE_BYTES) out = await reencodeImage(dataUrl, SECOND_SIDE);
  return out && dataUrlSize(out) <= MAX_IMAGE_BYTES ? out : null;
}

/** POST /upload on the worker with a fresh worker token; null on any failure. */
export async function uploadToWorker(name: string, mediaType: string, body: Blob): Promise<UploadedFile | null> {
  const jwt = sessionJwt();
  const orgId = sessionWorkspaceId();
  if (!jwt || !orgId) return null;
  try {
    const token = await serviceCommand<unknown>('get_worker_token', { jwt, orgId });
    if (typeof token !== 'string' || !token) return null;
    const q = ['orgId=' + encodeURIComponent(orgId), 'name=' + encodeURIComponent(name), 'type=' + encodeURIComponent(mediaType)].join('&');
    const init = { method: 'POST', headers: { Authorization: 'Bearer ' + token }, body };
    const a = await timedUpload(config.workerHttp + '/upload?' + q, init, async (res) =>
      isSuccess(res.status) ? ((await res.json()) as Record<string, unknown> | null) : null,
    );
    if (typeof a !== 'object' || a === null || typeof a.key !== 'string' || !a.key) return null;
    return {
      key: a.key,
      name: typeof a.name === 'string' ? a.name : name,
      mediaType: typeof a.mediaType === 'string' ? a.mediaType : mediaType,
      size: typeof a.size === 'number' && Number.isFinite(a.size) ? a.size : body.size,
    };
  } catch (e) {
    console.warn('[attachments] upload failed:', typeof e === 'string' ? e : String(e));
    return null;
  }
}

const inTray = (item: PendingAttachment) => items.includes(item);

function block(item: PendingAttachment, error: string): void {
  item.status = 'blocked';
  item.error = error;
}

function adoptUpload(item: PendingAttachment, up: UploadedFile): void {
  item.status = 'ready';
  item.key = up.key;
  item.mediaType = up.mediaType;
  item.size = up.size;
}

export async function prepareImage(item: PendingAttachment, file: File): Promise<void> {
  const read = await readAsDataUrl(file);
  if (!inTray(item)) return;
  item.previewUrl = read;
  renderAttachmentTray();
  const shrunk = await shrinkImage(read);
  if (!inTray(item)) return;
  if (!shrunk) {
    block(item, translate('imageUnsendable'));
    return;
  }
  if (dataUrlSize(shrunk) <= INLINE_IMAGE_BYTES) {
    item.status = 'ready';
    item.previewUrl = shrunk;
    item.inline = shrunk;
    return;
  }
  const up = await uploadToWorker(file.name, dataUrlType(shrunk) || 'image/jpeg', dataUrlBytes(shrunk));
  if (!inTray(item)) return;
  if (!up) {
    block(item, translate('attachUploadFailed'));
    return;
  }
  item.previewUrl = shrunk;
  adoptUpload(item, up);
}

export async function prepareDocument(item: PendingAttachment, file: File): Promise<void> {
  const up = await uploadToWorker(file.name, file.type || 'application/octet-stream', file);
  if (!inTray(item)) return;
  if (up) adoptUpload(item, up);
  else block(item, translate('attachUploadFailed'));
}

export async function addAttachment(file: File): Promise<void> {
  counter += 1;
  const item: PendingAttachment = {
    id: 'att-' + counter,
    kind: attachmentKind(file),
    name: file.name,
    mediaType: file.type || '',
    size: file.size,
    status: 'processing',
  };
  items.push(item);
  if (file.size <= 0 || file.size > MAX_FILE_BYTES) {
    // An empty file has nothing to send; the table of texts has no word of its
    // own for it, and "upload failed" is what the user would see from the worker.
    block(item, file.size <= 0 ? translate('attachUploadFailed') : translate('attachTooLarge', { mb: '20' }));
    renderAttachmentTray();
    return;
  }
  renderAttachmentTray();
  refreshSendButton();
  try {
    if (item.kind === 'image') await prepareImage(item, file);
    else await prepareDocument(item, file);
  } catch (e) {
    console.warn('[attachments] preparation failed:', e instanceof Error ? e.message : String(e));
    if (inTray(item)) block(item, translate('attachUploadFailed'));
  }
  renderAttachmentTray();
  refreshSendButton();
}

/** Takes the chosen files (the input is emptied so the same file can be
 *  chosen again) and starts preparing as many as fit in the tray. Resolves
 *  when every accepted file is prepared. */
export function chooseFiles(files: FileList | readonly File[] | null): Promise<void> {
  const chosen = files ? Array.from(files) : [];
  const input = document.getElementById('imgfile') as HTMLInputElement | null;
  if (input) input.value = '';
  if (chosen.length === 0) return Promise.resolve();
  const free = Math.max(0, MAX_ITEMS - items.length);
  const accepted = chosen.slice(0, free);
  notice = accepted.length < chosen.length ? translate('attachTooMany', { max: String(MAX_ITEMS) }) : '';
  const running = accepted.map((f) => addAttachment(f));
  renderAttachmentTray();
  refreshSendButton();
  return Promise.all(running).then(() => undefined);
}

/** The change event of the file input. */
export function onFilesChosen(e: Event): Promise<void> {
  return chooseFiles((e.target as HTMLInputElement | null)?.files ?? null);
}

export function removeAttachment(id: string): void {
  items = items.filter((i) => i.id !== id);
  if (items.length === 0) notice = '';
  renderAttachmentTray();
  refreshSendButton();
}

export function clearAttachments(): void {
  items = [];
  notice = '';
  renderAttachmentTray();
  refreshSendButton();
}

/** Workspace switch and sign-out: forget without drawing (the layout goes). */
export function resetAttachments(): void {
  items = [];
  notice = '';
}

export function collectAttachments(): CollectedAttachments {
  const out: CollectedAttachments = { images: [], attachments: [], echo: {} };
  const echoImages: EchoImage[] = [];
  const echoDocs: EchoDoc[] = [];
  for (const it of items) {
    if (it.status !== 'ready') continue;
    const file = () => ({ key: it.key as string, name: it.name, mediaType: it.mediaType, size: it.size });
    if (it.kind === 'image') {
      const data = inlineImageData(it.inline);
      if (data) {
        out.images.push({ data });
        echoImages.push({ src: it.previewUrl || data, name: it.name, mediaType: it.mediaType, size: it.size });
      } else if (it.key) {
        out.attachments.push(file());
        if (it.previewUrl) echoImages.push({ src: it.previewUrl, ...file() });
      }
    } else if (it.key) {
      out.attachments.push(file());
      echoDocs.push(file());
    }
  }
  if (echoImages.length) out.echo.images = echoImages;
  if (echoDocs.length) out.echo.docs = echoDocs;
  return out;
}

function entryClass(base: string, it: PendingAttachment): string {
  return it.status === 'ready' ? base : base + ' ' + it.status;
}

function removeButton(cls: string, it: PendingAttachment): string {
  const title = escapeHtml(translate('removeImageTitle'));
  return (
    `<button type="button" class="${cls}" data-att-x="${escapeHtml(it.id)}" title="${title}" data-i18n-title="removeImageTitle" aria-label="${title}">` +
    `${config.icons.close}</button>`
  );
}

function imageEntry(it: PendingAttachment): string {
  const body = it.previewUrl ? `<img src="${escapeHtml(it.previewUrl)}" alt="${escapeHtml(it.name)}">` : '<div class="img-thumb-ph"></div>';
  let warn = '';
  if (it.status === 'blocked') {
    const text = escapeHtml(it.error || translate('imageUnsendable'));
    warn = `<span class="img-thumb-warn" title="${text}" aria-label="${text}">${config.icons.warn}</span>`;
  }
  return `<div class="${entryClass('img-thumb', it)}">${body}${warn}${removeButton('img-thumb-x', it)}</div>`;
}

function docEntry(it: PendingAttachment): string {
  const blocked = it.status === 'blocked';
  const title = escapeHtml(blocked ? it.error || translate('attachUploadFailed') : it.name);
  const icon = blocked ? config.icons.warn : config.icons.doc;
  return (
    `<div class="${entryClass('attach-chip', it)}" title="${title}">` +
    `<span class="attach-chip-ico">${icon}</span><span class="attach-chip-name">${escapeHtml(it.name)}</span>` +
    `${removeButton('attach-chip-x', it)}</div>`
  );
}

export function renderAttachmentTray(): void {
  const tray = document.getElementById('imgpreview');
  if (!tray) return;
  if (items.length === 0 && !notice) {
    tray.hidden = true;
    patch(tray, '');
    return;
  }
  const row = items.map((it) => (it.kind === 'image' ? imageEntry(it) : docEntry(it))).join('');
  // The entry whose remove button has the focus keeps its node, by its id.
  patch(tray, `<div class="attach-row">${row}</div>` + (notice ? `<div class="attach-notice">${escapeHtml(notice)}</div>` : ''));
  tray.hidden = false;
  wireOnce(tray, 'remove', (t) =>
    t.addEventListener('click', (e) => {
      const b = (e.target as Element).closest<HTMLElement>('[data-att-x]');
      if (!b) return;
      e.preventDefault();
      e.stopPropagation();
      removeAttachment(b.dataset.attX ?? '');
    }),
  );
}

export function refreshSendButton(): void {
  const send = document.getElementById('send') as HTMLButtonElement | null;
  if (!send) return;
  const inp = document.getElementById('inp') as HTMLTextAreaElement | null;
  send.disabled = !inp || inp.disabled || !inp.value.trim() || !attachmentsReady();
}
