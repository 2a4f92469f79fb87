import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../shell/testing';

const host = new FakeHost();
const MEDIA_BASE = 'http://127.0.0.1:4000/tok/';
vi.mock('../core/bridge', () => ({
  invokeCommand: (c: string, a?: Record<string, unknown>) => host.invoke(c, a),
  hostValue: (k: string) => (k === 'mediaBase' ? MEDIA_BASE : undefined),
}));

import { resetDm } from './dmPanel';
import { dm } from './dmState';
import { settle, setUpDm, type DmFixture } from './dmTesting';
import { attachmentMarkup } from './messageView';
import { disposeVoicePlayers, mountVoicePlayers, players, seekVoice, toggleVoicePlay, type VoicePlayer } from './voicePlayer';

// jsdom plays nothing: the media element's state is kept by hand here.
interface FakeMedia {
  _paused?: boolean;
  _duration?: number;
  _time?: number;
}
const proto = HTMLMediaElement.prototype as unknown as Record<string, unknown>;
Object.defineProperty(proto, 'paused', {
  configurable: true,
  get(this: FakeMedia) {
    return this._paused ?? true;
  },
});
Object.defineProperty(proto, 'duration', {
  configurable: true,
  get(this: FakeMedia) {
    return this._duration ?? NaN;
  },
});
Object.defineProperty(proto, 'currentTime', {
  configurable: true,
  get(this: FakeMedia) {
    return this._time ?? 0;
  },
  set(this: FakeMedia, v: number) {
    this._time = v;
  },
});
Object.defineProperty(proto, 'readyState', {
  configurable: true,
  get(this: FakeMedia) {
    return this._duration ? 1 : 0;
  },
});
proto.play = function (this: HTMLMediaElement & FakeMedia) {
  this._paused = false;
  this.dispatchEvent(new Event('play'));
  return Promise.resolve();
};
proto.pause = function (this: HTMLMediaElement & FakeMedia) {
  this._paused = true;
  this.dispatchEvent(new Event('pause'));
};
proto.load = function () {};

function metadata(p: VoicePlayer, seconds: number): void {
  (p.audio as unknown as FakeMedia)._duration = seconds;
  p.audio.dispatchEvent(new Event('loadedmetadata'));
}

let fx: DmFixture;
let box: HTMLElement;
beforeEach(() => {
  fx = setUpDm();
  host.calls = [];
  host.answers = { dm_media_auth: null, dm_media_save: '/home/kim/voice.m4a' };
  host.failures = {};
  (window as unknown as { __ornaveHost?: unknown }).__ornaveHost = {};
  document.body.innerHTML = '<div id="app"><div id="box"></div></div>';
  dm.container = document.getElementById('app');
  box = document.getElementById('box')!;
  URL.createObjectURL = vi.fn(() => 'blob:voice');
  URL.revokeObjectURL = vi.fn();
});
afterEach(() => {
  disposeVoicePlayers();
  delete (window as unknown as { __ornaveHost?: unknown }).__ornaveHost;
  dm.container = null;
});

function draw(...atts: { id: string; durationMs?: number; peaks?: unknown; name?: string }[]): void {
  box.innerHTML = atts.map((a) => attachmentMarkup({ id: a.id, kind: 'audio', att: a })).join('');
  mountVoicePlayers(box);
}
const player = (id: string) => players.get(id)!;

describe('mounting', () => {
  it('turns slots into players and keeps each element, playing, across redraws', async () => {
    draw({ id: 'v1', durationMs: 65_432.9, name: 'a/b.m4a' }, { id: 'v2', peaks: [0.1, 0.9] });
    const p1 = player('v1');
    expect(p1.attDuration).toBe(65_432);
    expect(p1.name).toBe('a_b.m4a');
    expect(p1.clock.textContent).toBe('0:00 / 1:05');
    expect(player('v2').track.classList.contains('wave')).toBe(true);
    expect(p1.fill).not.toBeNull();
    await toggleVoicePlay(p1);
    draw({ id: 'v1', durationMs: 65_432, peaks: [0.5] });
    expect(player('v1')).toBe(p1);
    expect(box.firstElementChild).toBe(p1.el);
    expect(p1.audio.paused).toBe(false);
    expect(p1.track.classList.contains('wave')).toBe(true);
    expect(p1.fill).toBeNull();
    expect(players.has('v2')).toBe(false);
  });

  it('lights the bars of the position', () => {
    draw({ id: 'v1', durationMs: 10_000, peaks: Array(20).fill(0.5) });
    const p = player('v1');
    metadata(p, 10);
    seekVoice(p, 0.5);
    expect(p.bars).toHaveLength(20);
    expect(p.bars.filter((b) => b.classList.contains('on'))).toHaveLength(10);
    expect(p.bars[0].style.height).toBe('57%');
  });
});

describe('playing', () => {
  it('hands the credentials once, then streams from the media address', async () => {
    draw({ id: 'm 1' }, { id: 'm2' });
    await toggleVoicePlay(player('m 1'));
    await toggleVoicePlay(player('m2'));
    expect(host.calls.filter((c) => c.cmd === 'dm_media_auth').map((c) => c.args)).toEqual([{ jwt: 'tok-1', workspaceId: 'ws-1' }]);
    expect(player('m 1').audio.getAttribute('src')).toBe(MEDIA_BASE + 'm%201');
    // One voice message at a time.
    expect(player('m 1').audio.paused).toBe(true);
    expect(player('m2').audio.paused).toBe(false);
  });

  it('hands new credentials after a reset, and tries again after a refused hand-over', async () => {
    host.failures.dm_media_auth = 'no';
    draw({ id: 'a' }, { id: 'b' });
    await toggleVoicePlay(player('a'));
    delete host.failures.dm_media_auth;
    await toggleVoicePlay(player('b'));
    resetDm();
    dm.container = document.getElementById('app');
    fx.session.ws = 'ws-2';
    draw({ id: 'c' });
    await toggleVoicePlay(player('c'));
    expect(host.calls.filter((c) => c.cmd === 'dm_media_auth').map((c) => c.args.workspaceId)).toEqual(['ws-1', 'ws-1', 'ws-2']);
  });

  it('falls back once to its own fetch, then shows the broken state, and retries from the media address', async () => {
    fx.svc.routes['GET /api/dm/messages/image'] = { status: 401, json: {} };
    draw({ id: 'v1' });
    const p = player('v1');
    await toggleVoicePlay(p);
    p.audio.dispatchEvent(new Event('error'));
    await settle();
    expect(fx.svc.to('GET', '/api/dm/messages/image')[0].params.get('msg')).toBe('v1');
    expect(fx.svc.to('GET', '/api/dm/messages/image')[0].headers['X-Workspace-Id']).toBe('ws-1');
    expect(p.broken).toBe(true);
    expect(p.el.classList.contains('broken')).toBe(true);
    expect(p.btn.title).toBe('재생할 수 없어요. 다시 누르면 재시도합니다');
    await toggleVoicePlay(p);
    expect(p.broken).toBe(false);
    expect(p.audio.getAttribute('src')).toBe(MEDIA_BASE + 'v1');
  });

  it('plays the fetched bytes when the media address fails', async () => {
    fx.svc.routes['GET /api/dm/messages/image'] = { bytes: new Uint8Array([1, 2]) };
    draw({ id: 'v1' });
    const p = player('v1');
    await toggleVoicePlay(p);
    p.audio.dispatchEvent(new Event('error'));
    await settle();
    expect(p.audio.getAttribute('src')).toBe('blob:voice');
    expect(p.broken).toBe(false);
    expect(p.audio.paused).toBe(false);
  });

  it('fetches the bytes itself outside the desktop host', async () => {
    delete (window as unknown as { __ornaveHost?: unknown }).__ornaveHost;
    fx.svc.routes['GET /api/dm/messages/image'] = { bytes: new Uint8Array([1]) };
    draw({ id: 'v1' });
    await toggleVoicePlay(player('v1'));
    await settle();
    expect(host.calls).toEqual([]);
    expect(player('v1').audio.getAttribute('src')).toBe('blob:voice');
  });
});

describe('seeking', () => {
  it('stops 50 ms before the end and keeps a seek until the duration is known', () => {
    draw({ id: 'v1', durationMs: 10_000 });
    const p = player('v1');
    seekVoice(p, 0.3);
    expect(p.pendingSeek).toBe(0.3);
    metadata(p, 10);
    expect(p.audio.currentTime).toBeCloseTo(3);
    expect(p.pendingSeek).toBeNull();
    seekVoice(p, 1);
    expect(p.audio.currentTime).toBeCloseTo(9.95);
  });

  it.each([
    ['ArrowRight', 0.25],
    ['ArrowLeft', 0],
    ['End', 19.95],
    ['Home', 0],
  ])('%s on a 20 s message', (key, seconds) => {
    draw({ id: 'v1', durationMs: 20_000 });
    const p = player('v1');
    metadata(p, 20);
    const ev = new KeyboardEvent('keydown', { key, cancelable: true });
    p.track.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(true);
    expect(p.audio.currentTime).toBeCloseTo(key === 'ArrowRight' ? 5 : seconds);
  });

  it('ignores the keys while the duration is unknown', () => {
    draw({ id: 'v1' });
    const p = player('v1');
    const ev = new KeyboardEvent('keydown', { key: 'ArrowRight', cancelable: true });
    p.track.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(false);
    expect(p.pendingSeek).toBeNull();
  });
});

describe('saving', () => {
  const toast = () => document.querySelector('.dm-toast')?.textContent ?? null;

  it.each([
    ['a chosen file', '/home/kim/v.m4a', undefined, '저장했어요'],
    ['a cancelled dialog', null, undefined, null],
    ['a refused command', undefined, 'io_error', '저장하지 못했어요. 다시 시도해 주세요'],
  ])('through the host: %s', async (_n, answer, failure, want) => {
    document.querySelector('.dm-toast')?.remove();
    host.answers.dm_media_save = answer;
    if (failure) host.failures.dm_media_save = failure;
    draw({ id: 'v1', name: 'memo.m4a' });
    const p = player('v1');
    p.dl.click();
    expect(p.dl.disabled).toBe(true);
    await settle();
    expect(host.calls.find((c) => c.cmd === 'dm_media_save')?.args).toEqual({ msgId: 'v1', fileName: 'memo.m4a' });
    expect(toast()).toBe(want);
    expect(p.dl.disabled).toBe(false);
    expect(p.dl.classList.contains('busy')).toBe(false);
  });

  it('in a browser downloads the fetched bytes under a safe name', async () => {
    delete (window as unknown as { __ornaveHost?: unknown }).__ornaveHost;
    fx.svc.routes['GET /api/dm/messages/image'] = { bytes: new Uint8Array([1]) };
    const clicked: string[] = [];
    HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) {
      clicked.push(this.download);
    };
    draw({ id: 'v1', name: 'memo.m4a' });
    player('v1').dl.click();
    await settle();
    expect(clicked).toEqual(['memo.m4a']);
    expect(document.querySelector('.dm-toast')?.textContent).toBe('저장했어요');
  });

  it('in a browser leaves the download its address for 10 s, also when the panel closes first', async () => {
    vi.useFakeTimers();
    try {
      delete (window as unknown as { __ornaveHost?: unknown }).__ornaveHost;
      fx.svc.routes['GET /api/dm/messages/image'] = { bytes: new Uint8Array([1]) };
      HTMLAnchorElement.prototype.click = () => {};
      draw({ id: 'v1', name: 'memo.m4a' });
      player('v1').dl.click();
      await vi.advanceTimersByTimeAsync(0);
      resetDm();
      await vi.advanceTimersByTimeAsync(9_999);
      expect(URL.revokeObjectURL).not.toHaveBeenCalled();
      await vi.advanceTimersByTimeAsync(1);
      expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:voice');
    } finally {
      vi.useRealTimers();
    }
  });
});
