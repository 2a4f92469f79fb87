// The file viewer: one full-window overlay for an image or document shown in
// a bubble. Images the page holds itself show at once; files on the worker
// are downloaded with a fresh worker token and shown as an image, a PDF, plain
// text, or an information card for anything else.
//
//   configureFileViewer({ workerHttp, getToken });   // the workspace from core/serviceAccess
//   wireFileViewer(scope);     // once: clicks on [data-viewer] open the viewer
//   openFileViewer({ name, mediaType, size, key });   closeFileViewer();

import { translate } from '../core/i18n';
import type { Scope } from '../core/lifecycle';
import { openOverlay, type Overlay } from '../core/overlay';
import { patch } from '../core/patch';
import { sessionWorkspaceId, timedDownload } from '../core/serviceAccess';
import { escapeHtml } from '../core/text';
import { sessionScope } from '../shell/scopes';
import { fileExtension } from './attachments';

export interface ViewerItem {
  name: string;
  mediaType: string;
  size?: number;
  key?: string;
  localSrc?: string;
}

export interface FileViewerConfig {
  workerHttp: string;
  /** A fresh worker token, or null when none can be had. */
  getToken: () => Promise<string | null>;
}

export type ViewerKind = 'image' | 'pdf' | 'text' | 'other';

const CLOSE_FALLBACK_MS = 240;
const PDF_TYPE = 'application/pdf';
const PDF_HEADER = '%PDF-';
const PDF_END_MARKER = '%%EOF';
const PDF_MARK_SPAN = 1024;
// The web view's PDF viewer, which the frame's document holds in a frame of
// its own; the host's script in it tells the page how many pages it shows.
const PDF_VIEWER_ORIGIN = 'webkit-pdfjs-viewer://pdfjs';
const IMAGE_EXT = new Set(['jpg', 'jpeg', 'png', 'gif', 'webp', 'bmp', 'avif', 'svg']);
const TEXT_EXT = new Set(['txt', 'csv', 'tsv', 'md', 'markdown', 'log', 'json']);

const DOC_ICON =
  '<svg viewBox="0 0 24 24" width="28" height="28" fill="none" stroke="currentColor" stroke-width="2"><path d="M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8z"/><path d="M14 2v6h6"/></svg>';
const CLOSE_ICON =
  '<svg viewBox="0 0 24 24" width="20" height="20" fill="none" stroke="currentColor" stroke-width="2"><path d="M18 6 6 18M6 6l12 12"/></svg>';

let config: FileViewerConfig | null = null;
let generation = 0;
let viewer: Overlay | null = null;
let objectUrl: string | null = null;
const wiredRoots = new WeakSet<Document | HTMLElement>();

export function configureFileViewer(c: FileViewerConfig): void {
  config = { ...c, workerHttp: c.workerHttp.replace(/\/+$/, '') };
}

export function viewerKind(mediaType: string, name: string): ViewerKind {
  const type = (mediaType || '').toLowerCase();
  const ext = fileExtension(name || '');
  if (type.startsWith('image/') || IMAGE_EXT.has(ext)) return 'image';
  if (type === PDF_TYPE || ext === 'pdf') return 'pdf';
  if (type.startsWith('text/') || TEXT_EXT.has(ext)) return 'text';
  return 'other';
}

/** "3.4 KB", "512 KB", "1.5 MB", "12 MB" (1 KB = 1024 bytes). */
export function formatFileSize(bytes: number): string {
  const kb = bytes / 1024;
  if (kb < 1024) return (kb < 10 ? kb.toFixed(1) : String(Math.round(kb))) + ' KB';
  const mb = kb / 1024;
  return (mb < 10 ? mb.toFixed(1) : String(Math.round(mb))) + ' MB';
}

/** Whether `bytes` begin and end as a PDF: its header within the first KB
 *  and its end marker within the last, as readers take them (a cut-off
 *  download lacks the marker). */
function isWholePdf(bytes: ArrayBuffer): boolean {
  const n = bytes.byteLength;
  const latin1 = (from: number, to: number) => String.fromCharCode(...new Uint8Array(bytes, from, to - from));
  const head = latin1(0, Math.min(n, PDF_MARK_SPAN));
  const tail = latin1(Math.max(0, n - PDF_MARK_SPAN), n);
  return head.includes(PDF_HEADER) && tail.includes(PDF_END_MARKER);
}

/** How many pages the web view's viewer in `frame` says it shows, from a
 *  message it sent the page; null for any other message. */
function pagesShown(e: MessageEvent, frame: HTMLIFrameElement): number | null {
  const viewerWindow = frame.contentWindow?.frames[0];
  if (e.origin !== PDF_VIEWER_ORIGIN || !viewerWindow || e.source !== viewerWindow) return null;
  const pages = (e.data as { pdfPages?: unknown } | null)?.pdfPages;
  return typeof pages === 'number' ? pages : null;
}

/** GET /file from the worker; null without configuration, token or success. */
export async function fetchWorkerFile(key: string): Promise<ArrayBuffer | null> {
  if (!config) return null;
  try {
    const token = await config.getToken();
    if (!token) return null;
    const q = 'orgId=' + encodeURIComponent(sessionWorkspaceId()) + '&key=' + encodeURIComponent(key);
    const got = await timedDownload(config.workerHttp + '/file?' + q, { headers: { Authorization: 'Bearer ' + token } });
    return got.body ? await got.body.arrayBuffer() : null;
  } catch (e) {
    console.warn('[fileViewer] download failed:', e instanceof Error ? e.message : String(e));
    return null;
  }
}

function stage(): HTMLElement | null {
  return viewer && !viewer.closed ? viewer.el.querySelector<HTMLElement>('.viewer-stage') : null;
}

function showStatus(key: 'viewerLoading' | 'viewerLoadFailed'): void {
  const s = stage();
  if (s) patch(s, `<div class="viewer-status">${escapeHtml(translate(key))}</div>`);
}

function showImage(src: string, name: string): void {
  const s = stage();
  if (!s) return;
  const img = document.createElement('img');
  img.className = 'viewer-img';
  img.alt = name;
  const gen = generation;
  img.addEventListener('error', () => {
    if (gen === generation) showStatus('viewerLoadFailed');
  });
  img.src = src;
  s.replaceChildren(img);
}

function showCard(item: ViewerItem): void {
  const s = stage();
  if (!s) return;
  const ext = fileExtension(item.name || '');
  const label = item.mediaType || (ext ? ext.toUpperCase() : '') || '-';
  const meta = item.size !== undefined && item.size > 0 ? label + ' · ' + formatFileSize(item.size) : label;
  patch(
    s,
    `<div class="viewer-card"><div class="viewer-card-ico">${DOC_ICON}</div><div>` +
      `<div class="viewer-card-name">${escapeHtml(item.name || '-')}</div>` +
      `<div class="viewer-card-meta">${escapeHtml(meta)}</div>` +
      `<div class="viewer-card-meta">${escapeHtml(translate('viewerUnsupported'))}</div></div></div>`,
  );
}

/** Downloads the item into an object URL the viewer owns, typed `type`;
 *  null when the download failed or the viewer moved on meanwhile (then
 *  nothing is shown). */
async function loadWorkerFile(
  item: ViewerItem,
  gen: number,
  type = item.mediaType || '',
): Promise<{ bytes: ArrayBuffer; url: string } | null> {
  showStatus('viewerLoading');
  const bytes = await fetchWorkerFile(item.key as string);
  if (gen !== generation) return null;
  if (!bytes) {
    showStatus('viewerLoadFailed');
    return null;
  }
  const url = URL.createObjectURL(new Blob([bytes], { type }));
  objectUrl = url;
  return { bytes, url };
}

async function showContent(item: ViewerItem, gen: number): Promise<void> {
  const kind = viewerKind(item.mediaType, item.name);
  if (kind === 'image') {
    if (item.localSrc) return showImage(item.localSrc, item.name);
    if (!item.key) return showStatus('viewerLoadFailed');
    const got = await loadWorkerFile(item, gen);
    if (got) showImage(got.url, item.name);
    return;
  }
  if (kind === 'other' || !item.key) return showCard(item);
  if (kind === 'pdf') {
    // A frame's object is a document of the page's own origin: typed as
    // the worker says, HTML or script under a PDF's name would run there.
    // As a PDF only the web view's viewer reads it; bytes it could make
    // nothing of would leave its empty page and no word, so they get the card:
    // at once those that are no whole PDF, and those the viewer shows no page
    // of once it says so (garbage between a PDF's two marks).
    const got = await loadWorkerFile(item, gen, PDF_TYPE);
    if (!got) return;
    if (!isWholePdf(got.bytes)) return showCard(item);
    const frame = document.createElement('iframe');
    viewer?.scope.listen(window, 'message', (e) => {
      if (gen === generation && frame.isConnected && pagesShown(e, frame) === 0) showCard(item);
    });
    frame.className = 'viewer-frame';
    frame.title = item.name;
    // The viewer runs the document's own scripts, which may ask for alerts
    // and prompts (a password form in the window's own dialog), print, open
    // windows or move the page. The sandbox keeps all of that from the user;
    // the viewer itself needs scripts and its own origin, or draws nothing.
    frame.setAttribute('sandbox', 'allow-scripts allow-same-origin');
    frame.src = got.url;
    stage()?.replaceChildren(frame);
    return;
  }
  const got = await loadWorkerFile(item, gen);
  if (!got) return;
  const text = new TextDecoder().decode(got.bytes);
  if (gen !== generation) return;
  const pre = document.createElement('pre');
  pre.className = 'viewer-text';
  pre.textContent = text;
  stage()?.replaceChildren(pre);
}

export function openFileViewer(item: ViewerItem): Promise<void> {
  closeFileViewer();
  const gen = ++generation;
  const title = escapeHtml(translate('viewerClose'));
  const open = openOverlay({
    scope: sessionScope(),
    className: 'viewer-backdrop',
    html:
      `<div class="viewer-stage"></div>` +
      `<button type="button" class="viewer-close" title="${title}" aria-label="${title}">${CLOSE_ICON}</button>`,
    backdropClick: closeFileViewer,
    fadeMs: CLOSE_FALLBACK_MS,
    removeOnTransitionEnd: true,
  });
  open.el.querySelector('.viewer-close')?.addEventListener('click', () => closeFileViewer());
  viewer = open;
  // A sign-out takes the viewer away: its download counts no more.
  open.scope.onDispose(() => {
    if (viewer === open) closeFileViewer();
  });
  // What was clicked (an image, a file chip) cannot keep the focus: it goes
  // back to the composer beside it.
  open.holdKeys({ onEscape: closeFileViewer, fallbackFocus: () => document.querySelector('#dminp, #inp') });
  open.reveal();
  return showContent(item, gen);
}

export function closeFileViewer(): void {
  generation += 1;
  if (objectUrl) URL.revokeObjectURL(objectUrl);
  objectUrl = null;
  viewer?.close();
  viewer = null;
}

/** The viewer item an element with `data-viewer` describes. */
export function viewerItemOf(el: HTMLElement): ViewerItem {
  const d = el.dataset;
  const item: ViewerItem = { name: d.name ?? '', mediaType: d.type ?? '' };
  if (d.size !== undefined && d.size !== '' && Number.isFinite(Number(d.size))) item.size = Number(d.size);
  if (d.key) item.key = d.key;
  if (d.src) item.localSrc = d.src;
  else if (el instanceof HTMLImageElement && el.getAttribute('src')) item.localSrc = el.src;
  return item;
}

/** Clicks on `[data-viewer]` inside `root` open the viewer while `scope` lives. */
export function wireFileViewer(scope: Scope, root: Document | HTMLElement = document): void {
  if (wiredRoots.has(root)) return;
  wiredRoots.add(root);
  scope.onDispose(() => wiredRoots.delete(root));
  scope.listen(root, 'click', (e) => {
    const target = e.target as Element | null;
    const el = target?.closest?.('[data-viewer]') as HTMLElement | null;
    if (!el) return;
    e.preventDefault();
    void openFileViewer(viewerItemOf(el));
  });
}
