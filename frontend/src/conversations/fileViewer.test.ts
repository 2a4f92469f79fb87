import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../core/bridge', () => ({
  invokeCommand: () => Promise.reject('no host'),
  invokeHostFacility: () => Promise.reject('no host'),
  hostValue: () => undefined,
}));

const V = await import('./fileViewer');
const { Scope } = await import('../core/lifecycle');
// The click wiring of a test, taken out after it.
let wiring = new Scope();
const { configureServiceAccess, DOWNLOAD_IDLE_LIMIT_MS } = await import('../core/serviceAccess');
const { translate } = await import('../core/i18n');

let token: string | null;
let requests: { url: URL; auth: string }[];
let reply: (url: URL) => Promise<Response>;
let frames: FrameRequestCallback[];
let created: string[];
let createdTypes: string[];
let revoked: string[];

const backdrop = () => document.querySelector<HTMLElement>('.viewer-backdrop');
const stageText = () => document.querySelector('.viewer-stage')?.textContent;
const body = (text: string) => Promise.resolve(new Response(text, { status: 200 }));
const bytes = (text: string) => Promise.resolve(new Response(new TextEncoder().encode(text), { status: 200 }));
// A one-page PDF with its cross-reference table, as a writer makes one.
const WHOLE_PDF = [
  '%PDF-1.4',
  '1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj',
  '2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj',
  '3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >> endobj',
  'xref',
  '0 4',
  '0000000000 65535 f ',
  '0000000009 00000 n ',
  '0000000058 00000 n ',
  '0000000115 00000 n ',
  'trailer << /Size 4 /Root 1 0 R >>',
  'startxref',
  '186',
  '%%EOF',
  '',
].join('\n');

beforeEach(() => {
  document.body.innerHTML = '';
  token = 'wtok';
  requests = [];
  created = [];
  createdTypes = [];
  revoked = [];
  frames = [];
  reply = () => body('bytes');
  vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => frames.push(cb));
  vi.stubGlobal('fetch', (input: string, init: RequestInit) => {
    const url = new URL(input);
    requests.push({ url, auth: new Headers(init.headers).get('Authorization') ?? '' });
    return reply(url);
  });
  URL.createObjectURL = (blob: Blob) => {
    const u = 'blob:page/' + (created.length + 1);
    created.push(u);
    createdTypes.push(blob.type);
    return u;
  };
  URL.revokeObjectURL = (u: string) => void revoked.push(u);
  configureServiceAccess({ getJwt: () => '', getWorkspaceId: () => 'o 1' });
  V.configureFileViewer({ workerHttp: 'https://worker.test/', getToken: async () => token });
});
afterEach(() => {
  wiring.dispose();
  wiring = new Scope();
  V.closeFileViewer();
  vi.useRealTimers();
});

describe('kinds and sizes', () => {
  it.each([
    ['image/avif', 'x', 'image'],
    ['', 'logo.SVG', 'image'],
    ['APPLICATION/PDF', 'x', 'pdf'],
    ['', 'a.pdf', 'pdf'],
    ['application/json', 'data.json', 'text'],
    ['text/html', 'page', 'text'],
    ['', 'notes.markdown', 'text'],
    ['application/zip', 'a.zip', 'other'],
    ['', 'blob.bin', 'other'],
  ])('%s / %s is %s', (type, name, kind) => expect(V.viewerKind(type, name)).toBe(kind));

  it.each([
    [500, '0.5 KB'],
    [10 * 1024, '10 KB'],
    [1023 * 1024, '1023 KB'],
    [1024 * 1024, '1.0 MB'],
    [1.5 * 1024 * 1024, '1.5 MB'],
    [12.4 * 1024 * 1024, '12 MB'],
  ])('%i bytes show as %s', (n, s) => expect(V.formatFileSize(n)).toBe(s));
});

describe('opening and closing', () => {
  it('gives the focus to the composer on closing: the clicked image cannot keep it', async () => {
    document.body.innerHTML =
      '<textarea id="inp"></textarea><img data-viewer="1" data-name="a.png" data-type="image/png" data-src="data:,">';
    V.wireFileViewer(wiring, document.body);
    document.querySelector('img')!.click();
    await Promise.resolve();
    expect(document.activeElement?.classList.contains('viewer-close')).toBe(true);
    V.closeFileViewer();
    expect(document.activeElement?.id).toBe('inp');
  });

  it('shows a local image at once and fades in on the next frame', async () => {
    await V.openFileViewer({ name: 'a<b>.png', mediaType: 'image/png', localSrc: 'data:image/png;base64,AA==' });
    const img = document.querySelector<HTMLImageElement>('.viewer-stage img.viewer-img')!;
    expect(img.getAttribute('src')).toBe('data:image/png;base64,AA==');
    expect(img.alt).toBe('a<b>.png');
    expect(requests).toHaveLength(0);
    expect(backdrop()!.classList.contains('show')).toBe(false);
    frames.shift()!(0);
    expect(backdrop()!.classList.contains('show')).toBe(true);
    expect(document.querySelector('.viewer-close')?.getAttribute('title')).toBe(translate('viewerClose'));
    img.dispatchEvent(new Event('error'));
    expect(stageText()).toBe(translate('viewerLoadFailed'));
  });

  it.each([
    ['Escape', () => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))],
    ['the close button', () => document.querySelector<HTMLElement>('.viewer-close')!.click()],
    ['a click on the backdrop', () => backdrop()!.click()],
  ])('closes on %s, revokes its object URL and goes after 240 ms', async (_how, act) => {
    vi.useFakeTimers();
    await V.openFileViewer({ name: 'p.png', mediaType: 'image/png', key: 'K' });
    expect(created).toEqual(['blob:page/1']);
    act();
    expect(backdrop()!.classList.contains('show')).toBe(false);
    expect(revoked).toEqual(['blob:page/1']);
    vi.advanceTimersByTime(239);
    expect(backdrop()).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(backdrop()).toBeNull();
    // The Escape handler went with it: another Escape closes nothing twice.
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(revoked).toHaveLength(1);
  });

  it('stays open on a click inside the stage', async () => {
    await V.openFileViewer({ name: 'a.zip', mediaType: 'application/zip' });
    document.querySelector<HTMLElement>('.viewer-card')!.click();
    expect(backdrop()).not.toBeNull();
    expect(document.querySelectorAll('.viewer-backdrop')).toHaveLength(1);
  });
});

describe('files on the worker', () => {
  it('downloads with a fresh worker token and shows the image through an object URL', async () => {
    let release!: () => void;
    reply = () => new Promise((r) => (release = () => r(new Response('img'))));
    const done = V.openFileViewer({ name: 'p.png', mediaType: 'image/png', key: 'k/1' });
    await vi.waitFor(() => expect(requests).toHaveLength(1));
    expect(stageText()).toBe(translate('viewerLoading'));
    expect(requests[0].url.href).toBe('https://worker.test/file?orgId=o%201&key=k%2F1');
    expect(requests[0].auth).toBe('Bearer wtok');
    release();
    await done;
    expect(document.querySelector('.viewer-img')?.getAttribute('src')).toBe('blob:page/1');
  });

  it.each([
    [
      'a server error',
      () => {
        reply = () => Promise.resolve(new Response('no', { status: 404 }));
      },
    ],
    [
      'a failed request',
      () => {
        reply = () => Promise.reject(new TypeError('network'));
      },
    ],
    [
      'no worker token',
      () => {
        token = null;
      },
    ],
  ])('shows the load failure on %s', async (_why, arrange) => {
    arrange();
    await V.openFileViewer({ name: 'r.pdf', mediaType: 'application/pdf', key: 'K' });
    expect(stageText()).toBe(translate('viewerLoadFailed'));
    expect(created).toHaveLength(0);
  });

  it.each([
    ['whose answer never comes', () => new Promise<Response>(() => {})],
    ['whose body stops after its head', async () => new Response(new ReadableStream({ start() {} }), { status: 200 })],
  ])('gives up a download %s once nothing has come for the idle limit, with the load failure', async (_why, answer) => {
    vi.useFakeTimers();
    reply = answer;
    const done = V.openFileViewer({ name: 'r.pdf', mediaType: 'application/pdf', key: 'K' });
    await vi.advanceTimersByTimeAsync(DOWNLOAD_IDLE_LIMIT_MS - 1);
    expect(stageText()).toBe(translate('viewerLoading'));
    await vi.advanceTimersByTimeAsync(1);
    await done;
    expect(stageText()).toBe(translate('viewerLoadFailed'));
  });

  it('shows an image with neither a local copy nor a key as a failure', async () => {
    await V.openFileViewer({ name: 'p.png', mediaType: 'image/png' });
    expect(stageText()).toBe(translate('viewerLoadFailed'));
    expect(requests).toHaveLength(0);
  });

  it('shows only the second file when it is opened while the first still loads', async () => {
    const pending: ((r: Response) => void)[] = [];
    reply = () => new Promise((r) => pending.push(r));
    const first = V.openFileViewer({ name: 'one.txt', mediaType: 'text/plain', key: 'K1' });
    await vi.waitFor(() => expect(pending).toHaveLength(1));
    const second = V.openFileViewer({ name: 'two.txt', mediaType: 'text/plain', key: 'K2' });
    await vi.waitFor(() => expect(pending).toHaveLength(2));
    pending[1](new Response('second text'));
    await second;
    pending[0](new Response('first text'));
    await first;
    const shown = [...document.querySelectorAll('pre.viewer-text')].map((e) => e.textContent);
    expect(shown).toEqual(['second text']);
    expect(document.body.textContent).not.toContain('first text');
    expect(created).toHaveLength(1);
  });

  it('shows a JSON file as plain text, never as markup', async () => {
    reply = () => body('{"a":"<img src=x>"}');
    await V.openFileViewer({ name: 'data.json', mediaType: 'application/json', key: 'K' });
    const pre = document.querySelector('pre.viewer-text')!;
    expect(pre.textContent).toBe('{"a":"<img src=x>"}');
    expect(pre.querySelector('img')).toBeNull();
  });

  // The frame shows its object as a document of the page's own origin:
  // typed as the worker says, bytes of HTML under a PDF's name would run
  // there. As a PDF they only ever reach the web view's PDF viewer, in a
  // frame that may run the viewer but never asks the user anything, opens
  // no window and moves no page: no modals, popups or top navigation.
  it.each(['application/pdf', 'text/html', 'application/xhtml+xml', 'text/javascript', ''])(
    'frames a PDF the worker types %j as a PDF on its object URL, in a sandbox without dialogs',
    async (type) => {
      reply = () => bytes(WHOLE_PDF);
      await V.openFileViewer({ name: 'r.pdf', mediaType: type, key: 'K' });
      const frame = document.querySelector('iframe.viewer-frame');
      const sandbox = (frame?.getAttribute('sandbox') ?? 'none').split(/\s+/).sort();
      expect([frame?.getAttribute('src'), sandbox, createdTypes]).toEqual([
        'blob:page/1',
        ['allow-same-origin', 'allow-scripts'],
        ['application/pdf'],
      ]);
    },
  );

  // Bytes the web view's viewer can make nothing of would show its empty
  // page and no word; a PDF as readers take it (its header within the first
  // KB, its end marker within the last) is framed.
  it.each([
    ['a whole PDF', true, WHOLE_PDF],
    ['a PDF after a few bytes of something else', true, 'junk\n' + WHOLE_PDF],
    ['a PDF with bytes after its end marker', true, WHOLE_PDF + '\r\n' + ' '.repeat(900)],
    ['a PDF ending in its marker without a line end', true, WHOLE_PDF.trimEnd()],
    ['a PDF cut in half', false, WHOLE_PDF.slice(0, WHOLE_PDF.length / 2)],
    ['a PDF whose end was cut off by a few bytes', false, WHOLE_PDF.slice(0, -3)],
    ['a header and nothing else', false, '%PDF-1.7\n'],
    ['an end marker and nothing else', false, '%%EOF\n'],
    ['markup with a script', false, '<script>window.parent.document.title = "ran"</script>'],
    ['an empty file', false, ''],
    ['a header past the first KB', false, ' '.repeat(1024) + WHOLE_PDF],
    ['an end marker followed by more than a KB', false, WHOLE_PDF + ' '.repeat(1025)],
  ])('%s: framed %s (else the information card)', async (_what, framed, content) => {
    reply = () => bytes(content);
    await V.openFileViewer({ name: 'r.pdf', mediaType: 'application/pdf', size: content.length, key: 'K' });
    const card = document.querySelector('.viewer-card-name')?.textContent ?? null;
    expect([document.querySelector('iframe.viewer-frame') !== null, card]).toEqual([framed, framed ? null : 'r.pdf']);
  });

  // Bytes marked as a PDF at both ends may still be no PDF the viewer can
  // read (garbage between the marks, a file cut in its middle): the viewer
  // in the frame says how many pages it shows, and with none the card comes.
  // Only the viewer inside the open viewer's frame says so.
  describe('what the PDF viewer in the frame says', () => {
    const VIEWER_ORIGIN = 'webkit-pdfjs-viewer://pdfjs';
    const frame = () => document.querySelector<HTMLIFrameElement>('iframe.viewer-frame');
    // The viewer the web view puts inside the frame's document.
    const viewerIn = (f: HTMLIFrameElement) => {
      const doc = f.contentDocument!;
      if (!doc.querySelector('iframe'))
        (doc.documentElement ?? doc.appendChild(doc.createElement('html'))).append(doc.createElement('iframe'));
      return f.contentWindow!.frames[0] as Window;
    };
    const say = (data: unknown, source: Window | null, origin = VIEWER_ORIGIN) =>
      window.dispatchEvent(new MessageEvent('message', { data, source, origin }));
    const shown = () => (frame() ? 'frame' : (document.querySelector('.viewer-card-name')?.textContent ?? 'nothing'));

    it.each<[string, (f: HTMLIFrameElement) => void, string]>([
      ['it shows no page: the card', (f) => say({ pdfPages: 0 }, viewerIn(f)), 'r.pdf'],
      ['it shows a page: the frame', (f) => say({ pdfPages: 1 }, viewerIn(f)), 'frame'],
      ['no page, said by the frame’s own document: the frame', (f) => say({ pdfPages: 0 }, f.contentWindow), 'frame'],
      ['no page, said by the page itself: the frame', () => say({ pdfPages: 0 }, window), 'frame'],
      ['no page, said from another origin: the frame', (f) => say({ pdfPages: 0 }, viewerIn(f), 'ornave://localhost'), 'frame'],
      ['something else: the frame', (f) => say({ pdfPages: '0' }, viewerIn(f)), 'frame'],
    ])('%s', async (_what, message, want) => {
      reply = () => bytes(WHOLE_PDF);
      await V.openFileViewer({ name: 'r.pdf', mediaType: 'application/pdf', key: 'K' });
      message(frame()!);
      expect(shown()).toBe(want);
    });

    it('what the viewer of a file closed says moves nothing', async () => {
      reply = () => bytes(WHOLE_PDF);
      await V.openFileViewer({ name: 'r.pdf', mediaType: 'application/pdf', key: 'K' });
      const old = viewerIn(frame()!);
      V.closeFileViewer();
      reply = () => body('second text');
      await V.openFileViewer({ name: 'two.txt', mediaType: 'text/plain', key: 'K2' });
      say({ pdfPages: 0 }, old);
      expect([document.querySelector('pre.viewer-text')?.textContent, document.querySelector('.viewer-card')]).toEqual([
        'second text',
        null,
      ]);
    });
  });

  it.each([
    ['page.html', 'text/html', 'pre.viewer-text'],
    ['page.svg', 'image/svg+xml', 'img.viewer-img'],
    ['page.htm', '', '.viewer-card'],
  ])('never frames %s (%s)', async (name, mediaType, shown) => {
    reply = () => body('<script>window.parent.document.title = "ran"</script>');
    await V.openFileViewer({ name, mediaType, key: 'K' });
    expect([document.querySelector('iframe'), document.querySelector(shown) !== null]).toEqual([null, true]);
  });

  it.each([
    [{ name: 'blob.bin', mediaType: '', size: 2048 }, 'BIN · 2.0 KB'],
    [{ name: 'r.pdf', mediaType: 'application/pdf', size: 0 }, 'application/pdf'],
    [{ name: '', mediaType: '', key: 'K' }, '-'],
  ])('gives %o the information card with %s', async (item, meta) => {
    await V.openFileViewer(item);
    expect(requests).toHaveLength(0);
    const lines = [...document.querySelectorAll('.viewer-card-meta')].map((e) => e.textContent);
    expect(lines).toEqual([meta, translate('viewerUnsupported')]);
    expect(document.querySelector('.viewer-card-name')?.textContent).toBe(item.name || '-');
  });
});

describe('the click protocol', () => {
  beforeEach(() => V.wireFileViewer(wiring));

  it('ends with the scope it was wired on: a click then opens nothing', async () => {
    document.body.innerHTML = '<img data-viewer="1" data-name="p.png" data-type="image/png" data-src="data:,">';
    wiring.dispose();
    document.querySelector<HTMLElement>('img')!.click();
    await Promise.resolve();
    expect(backdrop()).toBeNull();
  });

  it('opens a bubble image from its own copy even when it was uploaded', async () => {
    document.body.innerHTML =
      '<div class="msg mine"><img class="msg-img" src="data:image/jpeg;base64,AA==" data-viewer="1" data-name="p.png" data-type="image/jpeg" data-size="10" data-key="K"></div>';
    document.querySelector<HTMLElement>('img')!.click();
    await vi.waitFor(() => expect(document.querySelector('.viewer-img')).not.toBeNull());
    expect(document.querySelector('.viewer-img')?.getAttribute('src')).toBe('data:image/jpeg;base64,AA==');
    expect(requests).toHaveLength(0);
  });

  it('downloads a document chip from the worker and suppresses the default action', async () => {
    reply = () => body('hello');
    document.body.innerHTML =
      '<a href="#elsewhere"><span class="msg-doc" data-viewer="1" data-name="n.txt" data-type="text/plain" data-size="5" data-key="K9"><span class="msg-doc-name">n.txt</span></span></a>';
    const ev = new MouseEvent('click', { bubbles: true, cancelable: true });
    document.querySelector('.msg-doc-name')!.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(true);
    await vi.waitFor(() => expect(document.querySelector('pre.viewer-text')?.textContent).toBe('hello'));
    expect(requests[0].url.searchParams.get('key')).toBe('K9');
  });

  it('reads name, type, size, key and source from the attributes', () => {
    const el = document.createElement('div');
    Object.assign(el.dataset, { viewer: '1', name: 'x', type: 't/x', size: '12', key: 'k', src: 'data:,' });
    expect(V.viewerItemOf(el)).toEqual({ name: 'x', mediaType: 't/x', size: 12, key: 'k', localSrc: 'data:,' });
    expect(V.viewerItemOf(document.createElement('span'))).toEqual({ name: '', mediaType: '' });
  });
});
