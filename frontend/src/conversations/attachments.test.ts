import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost, FakeSocket } from '../shell/testing';

const host = new FakeHost();
vi.mock('../core/bridge', () => ({
  invokeCommand: (cmd: string, args: Record<string, unknown>) => host.invoke(cmd, args),
  invokeHostFacility: () => Promise.reject('no host'),
  hostValue: () => undefined,
}));
vi.stubGlobal('WebSocket', FakeSocket);

const A = await import('./attachments');
const { installAttachments } = await import('./attachmentsInstall');
const { sendChat } = await import('./chatView');
const { leaveMainLayout, renderMainLayout, returnToMainLayout } = await import('../shell/layout');
const { connectMainSocket, detachMainSocket } = await import('../shell/socket');
const { page, resetPageState } = await import('../shell/state');
const { endSessionScope, endWorkspaceScope } = await import('../shell/scopes');
const { chooseLanguage, getLanguage, translate } = await import('../core/i18n');
// The page configures the session getters once (shell/wiring.ts).
(await import('../core/serviceAccess')).configureServiceAccess({ getJwt: () => page.jwt, getWorkspaceId: () => page.orgId });

const KiB = 1024;
const MiB = 1024 * 1024;

// Image decoding and canvas encoding do not exist in jsdom: a decoded image
// is 4000 x 3000 unless a test says otherwise, and the JPEG a canvas of a
// given width gives has the size `jpegBytes(width)`.
let decodeFails = false;
let jpegBytes: (width: number) => number = () => 100 * KiB;
const drawn: { width: number; height: number; fill: string }[] = [];

class FakeImage {
  onload: (() => void) | null = null;
  onerror: (() => void) | null = null;
  naturalWidth = 4000;
  naturalHeight = 3000;
  width = 4000;
  height = 3000;
  set src(_v: string) {
    setTimeout(() => (decodeFails ? this.onerror?.() : this.onload?.()), 0);
  }
}
vi.stubGlobal('Image', FakeImage);

const dataUrlOf = (type: string, bytes: number) => `data:${type};base64,` + 'A'.repeat(Math.ceil((bytes * 4) / 3));

HTMLCanvasElement.prototype.getContext = function (this: HTMLCanvasElement) {
  const canvas = this;
  const ctx = {
    fillStyle: '',
    fillRect: () => drawn.push({ width: canvas.width, height: canvas.height, fill: ctx.fillStyle }),
    drawImage: () => {},
  };
  return ctx;
} as unknown as HTMLCanvasElement['getContext'];
HTMLCanvasElement.prototype.toDataURL = function (this: HTMLCanvasElement, type?: string) {
  return dataUrlOf(type ?? 'image/png', jpegBytes(this.width));
};

interface Upload {
  url: URL;
  auth: string;
  body: Blob;
}
let uploads: Upload[];
let answer: (u: Upload) => Response | Promise<Response>;

function fakeFetch(input: string, init: RequestInit): Promise<Response> {
  const u = { url: new URL(input), auth: new Headers(init.headers).get('Authorization') ?? '', body: init.body as Blob };
  uploads.push(u);
  return Promise.resolve(answer(u));
}

const ok = (u: Upload) => new Response(JSON.stringify({ key: 'k-' + u.url.searchParams.get('name') }), { status: 200 });

const file = (name: string, type: string, size: number) => new File([new Uint8Array(size)], name, { type });
const tray = () => document.getElementById('imgpreview')!;
const send = () => document.getElementById('send') as HTMLButtonElement;
const inp = () => document.getElementById('inp') as HTMLTextAreaElement;
const items = () => A.attachmentItems();

function openSocket(): FakeSocket {
  connectMainSocket('t', true);
  const ws = FakeSocket.last();
  ws.open();
  ws.sent = [];
  return ws;
}

installAttachments();

beforeEach(() => {
  vi.stubGlobal('fetch', fakeFetch);
  vi.stubGlobal('requestAnimationFrame', () => 0);
  decodeFails = false;
  jpegBytes = () => 100 * KiB;
  drawn.length = 0;
  uploads = [];
  answer = ok;
  host.calls = [];
  host.answers = { get_worker_token: 'wtok' };
  host.failures = {};
  document.body.innerHTML = '<div id="app"></div>';
  localStorage.clear();
  detachMainSocket();
  resetPageState();
  page.jwt = 'j';
  page.orgId = 'o1';
  A.resetAttachments();
  renderMainLayout();
});
afterEach(() => A.resetAttachments());

describe('small helpers', () => {
  it.each([
    ['data:image/png;base64,', 0],
    ['data:image/png;base64,AAAA', 3],
    ['data:image/png;base64,AAA=', 2],
    ['data:image/png;base64,AA==', 1],
    ['no comma', 0],
  ])('dataUrlSize(%s) = %i', (u, n) => expect(A.dataUrlSize(u)).toBe(n));

  it.each([
    ['data:IMAGE/PNG;base64,xx', 'image/png'],
    ['data:text/plain,hi', 'text/plain'],
    ['https://x/y.png', ''],
  ])('dataUrlType(%s) = %s', (u, t) => expect(A.dataUrlType(u)).toBe(t));

  it.each([
    [4000, 3000, 2048, 2048, 1536],
    [100.4, 50.6, 2048, 100, 51],
    [3000, 4000, 1280, 960, 1280],
    [0, 20, 2048, 1, 20],
    [10000, 1, 2048, 2048, 1],
  ])('fitSize(%d, %d, %d) = %d x %d', (w, h, l, ew, eh) => expect(A.fitSize(w, h, l)).toEqual({ width: ew, height: eh }));

  it.each([
    ['a.B.PNG', 'png'],
    ['noext', ''],
    ['trailing.', ''],
  ])('fileExtension(%s) = %s', (n, e) => expect(A.fileExtension(n)).toBe(e));

  it.each([
    ['x.bin', 'IMAGE/HEIC', 'image'],
    ['photo.JPEG', '', 'image'],
    ['scan.bmp', '', 'doc'],
    ['report.pdf', 'application/pdf', 'doc'],
  ])('attachmentKind(%s, %s) = %s', (name, type, kind) => expect(A.attachmentKind({ name, type })).toBe(kind));

  it.each([
    ['image/gif', 5 * MiB, false],
    ['image/gif', 5 * MiB + 1, true],
    ['image/png', 500 * KiB, false],
    ['image/webp', 500 * KiB + 1, true],
    ['image/bmp', 10, true],
    ['application/octet-stream', 10, true],
  ])('needsReencode(%s, %i) = %s', (t, n, r) => expect(A.needsReencode(t, n)).toBe(r));
});

describe('choosing files', () => {
  it('accepts only the free places, tells so, and empties the input', async () => {
    await A.chooseFiles([file('a.txt', 'text/plain', 3), file('b.txt', 'text/plain', 3)]);
    const ten = Array.from({ length: 10 }, (_, i) => file(`f${i}.txt`, 'text/plain', 5));
    const input = document.getElementById('imgfile') as HTMLInputElement;
    const cleared = vi.spyOn(input, 'value', 'set');
    await A.chooseFiles(ten);
    expect(cleared).toHaveBeenCalledWith('');
    expect(items().map((i) => i.name)).toEqual(['a.txt', 'b.txt', 'f0.txt', 'f1.txt', 'f2.txt', 'f3.txt', 'f4.txt', 'f5.txt']);
    expect(tray().querySelector('.attach-notice')?.textContent).toBe(translate('attachTooMany', { max: '8' }));
    // A full tray accepts nothing more; removing everything drops the notice.
    await A.chooseFiles([file('late.txt', 'text/plain', 1)]);
    expect(items()).toHaveLength(8);
    for (const it of [...items()]) A.removeAttachment(it.id);
    expect(tray().hidden).toBe(true);
    expect(tray().innerHTML).toBe('');
  });

  it('gives every item a fresh id, never reused after a removal', async () => {
    await A.chooseFiles([file('a.txt', 'text/plain', 1)]);
    const first = items()[0].id;
    A.removeAttachment(first);
    await A.chooseFiles([file('a.txt', 'text/plain', 1)]);
    expect(first).toMatch(/^att-\d+$/);
    expect(items()[0].id).not.toBe(first);
  });

  it.each([
    [20 * MiB, 'ready', undefined],
    [20 * MiB + 1, 'blocked', 'attachTooLarge'],
    [0, 'blocked', 'attachUploadFailed'],
  ] as const)('a document of %i bytes is %s', async (size, status, key) => {
    await A.chooseFiles([file('big.zip', 'application/zip', size)]);
    expect(items()[0].status).toBe(status);
    if (key) {
      expect(items()[0].error).toBe(translate(key, { mb: '20' }));
      expect(uploads).toHaveLength(0);
      const chip = tray().querySelector('.attach-chip.blocked')!;
      expect(chip.getAttribute('title')).toBe(translate(key, { mb: '20' }));
    }
  });
});

describe('preparing images', () => {
  it('sends a 400 KiB PNG inline unchanged', async () => {
    await A.chooseFiles([file('small.png', 'image/png', 400 * KiB)]);
    const it0 = items()[0];
    expect(it0.status).toBe('ready');
    expect(A.dataUrlType(it0.inline!)).toBe('image/png');
    expect(A.dataUrlSize(it0.inline!)).toBe(400 * KiB);
    expect(drawn).toHaveLength(0);
    expect(uploads).toHaveLength(0);
  });

  it('re-encodes a 600 KiB PNG to a white-ground JPEG of at most 2048 px, inline when small', async () => {
    await A.chooseFiles([file('mid.png', 'image/png', 600 * KiB)]);
    expect(drawn).toEqual([{ width: 2048, height: 1536, fill: '#FFFFFF' }]);
    expect(A.dataUrlType(items()[0].inline!)).toBe('image/jpeg');
    expect(uploads).toHaveLength(0);
  });

  it('uploads a re-encoded result above 700 KiB as a JPEG under the file name', async () => {
    jpegBytes = () => 800 * KiB;
    await A.chooseFiles([file('mid.png', 'image/png', 600 * KiB)]);
    const it0 = items()[0];
    expect(uploads).toHaveLength(1);
    expect(uploads[0].url.searchParams.get('type')).toBe('image/jpeg');
    expect(uploads[0].url.searchParams.get('name')).toBe('mid.png');
    expect(uploads[0].body.size).toBe(800 * KiB);
    expect(it0).toMatchObject({ status: 'ready', key: 'k-mid.png', mediaType: 'image/jpeg', size: 800 * KiB });
    expect(it0.inline).toBeUndefined();
    expect(A.dataUrlType(it0.previewUrl!)).toBe('image/jpeg');
  });

  it('uploads a 3 MiB GIF as it is', async () => {
    await A.chooseFiles([file('anim.gif', 'image/gif', 3 * MiB)]);
    expect(drawn).toHaveLength(0);
    expect(uploads[0].url.searchParams.get('type')).toBe('image/gif');
    expect(uploads[0].body.size).toBe(3 * MiB);
    expect(items()[0].status).toBe('ready');
  });

  it('re-encodes a BMP of any size', async () => {
    await A.chooseFiles([file('tiny.bmp', 'image/bmp', 10)]);
    expect(drawn).toHaveLength(1);
    expect(A.dataUrlType(items()[0].inline!)).toBe('image/jpeg');
  });

  it('tries again at 1280 px when the first JPEG exceeds 5 MiB', async () => {
    jpegBytes = (w) => (w > 1280 ? 6 * MiB : 2 * MiB);
    await A.chooseFiles([file('huge.jpg', 'image/jpeg', 8 * MiB)]);
    expect(drawn.map((d) => d.width)).toEqual([2048, 1280]);
    expect(uploads[0].body.size).toBe(2 * MiB);
  });

  it.each([
    ['the image cannot be decoded', () => (decodeFails = true)],
    ['both tries exceed 5 MiB', () => (jpegBytes = () => 6 * MiB)],
  ])('blocks the image as unsendable when %s', async (_why, arrange) => {
    arrange();
    await A.chooseFiles([file('bad.png', 'image/png', 600 * KiB)]);
    expect(items()[0]).toMatchObject({ status: 'blocked', error: translate('imageUnsendable') });
    expect(uploads).toHaveLength(0);
    const warn = tray().querySelector('.img-thumb.blocked .img-thumb-warn')!;
    expect(warn.getAttribute('title')).toBe(translate('imageUnsendable'));
  });
});

describe('uploading to the worker', () => {
  it('asks a fresh worker token and posts the bytes with the workspace, name and type', async () => {
    answer = () => new Response(JSON.stringify({ key: 'K1', name: 'srv.pdf', mediaType: 'application/pdf', size: 99 }));
    await A.chooseFiles([file('r&d 보고서.pdf', '', 7)]);
    expect(host.calls).toEqual([{ cmd: 'get_worker_token', args: { jwt: 'j', orgId: 'o1' } }]);
    const u = uploads[0];
    expect(u.url.pathname).toBe('/upload');
    expect(u.url.search).toBe('?orgId=o1&name=r%26d%20%EB%B3%B4%EA%B3%A0%EC%84%9C.pdf&type=application%2Foctet-stream');
    expect(u.auth).toBe('Bearer wtok');
    expect(items()[0]).toMatchObject({ status: 'ready', key: 'K1', mediaType: 'application/pdf', size: 99, name: 'r&d 보고서.pdf' });
  });

  it('falls back to what was sent for the fields the answer leaves out', async () => {
    answer = () => new Response(JSON.stringify({ key: 'K2' }));
    await A.chooseFiles([file('a.csv', 'text/csv', 12)]);
    expect(items()[0]).toMatchObject({ key: 'K2', mediaType: 'text/csv', size: 12 });
  });

  it.each([
    [
      'a server error',
      () => {
        answer = () => new Response('{"key":"x"}', { status: 500 });
      },
    ],
    [
      'an answer that is not JSON',
      () => {
        answer = () => new Response('<html>');
      },
    ],
    [
      'an answer without a string key',
      () => {
        answer = () => new Response('{"key":5}');
      },
    ],
    [
      'a failed request',
      () => {
        answer = () => Promise.reject(new TypeError('network'));
      },
    ],
    [
      'no worker token',
      () => {
        host.failures.get_worker_token = 'denied';
      },
    ],
    [
      'no session',
      () => {
        page.jwt = '';
      },
    ],
  ])('blocks the item on %s', async (_why, arrange) => {
    arrange();
    await A.chooseFiles([file('a.txt', 'text/plain', 3)]);
    expect(items()[0]).toMatchObject({ status: 'blocked', error: translate('attachUploadFailed') });
  });

  it('drops the answer of an upload whose item was removed meanwhile', async () => {
    let release!: () => void;
    answer = (u) => new Promise((r) => (release = () => r(ok(u))));
    const done = A.chooseFiles([file('slow.txt', 'text/plain', 3)]);
    await vi.waitFor(() => expect(uploads).toHaveLength(1));
    expect(tray().querySelector('.attach-chip.processing')).not.toBeNull();
    (tray().querySelector('[data-att-x]') as HTMLButtonElement).click();
    release();
    await done;
    expect(items()).toHaveLength(0);
    expect(tray().hidden).toBe(true);
  });
});

describe('tray and send button', () => {
  it('escapes names and marks each entry with its state', async () => {
    answer = () => new Response('', { status: 500 });
    await A.chooseFiles([file('<b>x</b>.txt', 'text/plain', 3), file('p.png', 'image/png', 10)]);
    const html = tray().innerHTML;
    expect(html).not.toContain('<b>');
    expect(tray().querySelector('.attach-chip.blocked .attach-chip-name')?.textContent).toBe('<b>x</b>.txt');
    const thumb = tray().querySelector('.img-thumb')!;
    expect(thumb.className).toBe('img-thumb');
    expect(thumb.querySelector('img')?.getAttribute('alt')).toBe('p.png');
    expect(thumb.querySelector('.img-thumb-x')?.getAttribute('title')).toBe(translate('removeImageTitle'));
  });

  it("an open tray follows a language change in its remove buttons' tooltips", async () => {
    await A.chooseFiles([file('a.txt', 'text/plain', 3), file('p.png', 'image/png', 10)]);
    const before = getLanguage();
    chooseLanguage(before === 'en' ? 'ko' : 'en');
    const titles = [...tray().querySelectorAll('[data-att-x]')].map((b) => b.getAttribute('title'));
    expect(titles).toEqual([translate('removeImageTitle'), translate('removeImageTitle')]);
    chooseLanguage(before);
  });

  it('Enter on a remove button takes that item away, and Enter again takes no other', async () => {
    await A.chooseFiles([file('a.txt', 'text/plain', 3), file('b.txt', 'text/plain', 3)]);
    const enter = () => (document.activeElement as HTMLElement).click();
    tray().querySelector<HTMLElement>(`[data-att-x="${items()[0].id}"]`)!.focus();
    enter();
    await new Promise((r) => setTimeout(r, 0));
    enter();
    await new Promise((r) => setTimeout(r, 0));
    expect(items().map((i) => i.name)).toEqual(['b.txt']);
  });

  it('stays disabled with text while an item is blocked, until it is removed', async () => {
    inp().value = 'hello';
    inp().dispatchEvent(new Event('input', { bubbles: true }));
    expect(send().disabled).toBe(false);
    await A.chooseFiles([file('big.bin', '', 20 * MiB + 1)]);
    expect(send().disabled).toBe(true);
    A.removeAttachment(items()[0].id);
    expect(send().disabled).toBe(false);
    inp().value = '   ';
    inp().dispatchEvent(new Event('input', { bubbles: true }));
    expect(send().disabled).toBe(true);
  });

  // The window drawn anew while files wait in the tray, the focus on the
  // second one's remove button: the tray shows what the next message will
  // carry. Drawn in place, the focus stays on that button; back from another
  // view it goes to that view's opener (the layout's own tests).
  it.each<[string, () => void, boolean]>([
    ['in place', () => renderMainLayout(), true],
    [
      'back from the direct messages',
      () => {
        leaveMainLayout()!.innerHTML = '<div class="other-view"></div>';
        returnToMainLayout();
      },
      false,
    ],
  ])('drawn again %s, the tray shows the waiting files', async (_name, redraw, keepsFocus) => {
    await A.chooseFiles([file('a.txt', 'text/plain', 3), file('b.txt', 'text/plain', 3)]);
    const b = items()[1].id;
    const x = tray().querySelector<HTMLElement>(`[data-att-x="${b}"]`)!;
    x.focus();
    redraw();
    const shown = [...tray().querySelectorAll('.attach-chip-name')].map((n) => n.textContent);
    const onB = document.activeElement === x;
    // The button is the one the user was on, drawn anew neither way.
    expect([tray().hidden, shown, x.isConnected, onB || !keepsFocus]).toEqual([false, ['a.txt', 'b.txt'], true, true]);
  });

  it('is forgotten on a workspace switch; sign-out also closes the file viewer', async () => {
    await A.chooseFiles([file('a.txt', 'text/plain', 3)]);
    endWorkspaceScope();
    expect(items()).toHaveLength(0);
    const { openFileViewer } = await import('./fileViewer');
    await openFileViewer({ name: 'a.zip', mediaType: 'application/zip' });
    endSessionScope();
    await vi.waitFor(() => expect(document.querySelector('.viewer-backdrop')).toBeNull());
  });
});

describe('sending with attachments', () => {
  it('puts inline images in images, uploaded files in attachments, and echoes both', async () => {
    const ws = openSocket();
    jpegBytes = () => 800 * KiB;
    await A.chooseFiles([file('s.png', 'image/png', 100), file('big.png', 'image/png', 600 * KiB), file('notes.txt', 'text/plain', 3)]);
    inp().value = 'look';
    sendChat();
    const frame = JSON.parse(ws.sent[0]) as Record<string, unknown>;
    expect(frame.images).toEqual([{ data: expect.stringMatching(/^data:image\/png;base64,/) }]);
    expect(frame.attachments).toEqual([
      { key: 'k-big.png', name: 'big.png', mediaType: 'image/jpeg', size: 800 * KiB },
      { key: 'k-notes.txt', name: 'notes.txt', mediaType: 'text/plain', size: 3 },
    ]);
    const bubble = document.querySelector('#msgs .msg.mine')!;
    const imgs = [...bubble.querySelectorAll<HTMLImageElement>('img.msg-img')];
    expect(imgs.map((i) => [i.dataset.name, i.dataset.key])).toEqual([
      ['s.png', undefined],
      ['big.png', 'k-big.png'],
    ]);
    expect(imgs.every((i) => i.dataset.viewer === '1' && i.src.startsWith('data:'))).toBe(true);
    const doc = bubble.querySelector<HTMLElement>('.msg-doc')!;
    expect([doc.dataset.name, doc.dataset.key, doc.dataset.type, doc.dataset.size]).toEqual([
      'notes.txt',
      'k-notes.txt',
      'text/plain',
      '3',
    ]);
    expect(items()).toHaveLength(0);
    expect(tray().hidden).toBe(true);
  });

  it('sends nothing while an item is still processing', async () => {
    const ws = openSocket();
    answer = () => new Promise(() => {});
    void A.chooseFiles([file('slow.txt', 'text/plain', 3)]);
    await vi.waitFor(() => expect(uploads).toHaveLength(1));
    inp().value = 'wait';
    sendChat();
    expect(ws.sent).toHaveLength(0);
    expect(send().disabled).toBe(true);
  });

  it('entering agent mode clears the tray', async () => {
    await A.chooseFiles([file('a.txt', 'text/plain', 3)]);
    const { setViewMode } = await import('../shell/layout');
    setViewMode('agent');
    expect(items()).toHaveLength(0);
    expect(tray().hidden).toBe(true);
  });
});
