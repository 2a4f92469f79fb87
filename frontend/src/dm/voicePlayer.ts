// Voice messages in the message list: one player per message, with a
// waveform or a progress bar, pointer and key seeking, and saving. In the
// desktop host the audio streams through the media address (the host's
// `dmmedia` answers, with ranges); elsewhere, and once after a playback
// error, the page fetches the bytes itself with its own headers.
//
//   mountVoicePlayers(box);      // after every drawing of the list
//   disposeVoicePlayers();       // another thread, or the panel closes

import { keyName } from '../core/keys';
import { invokeCommand } from '../core/bridge';
import { translate } from '../core/i18n';
import { sessionJwt, sessionWorkspaceId } from '../core/serviceAccess';
import { platformKind } from '../core/text';
import { pageScope } from '../shell/scopes';
import { dmMediaImageUrl, fetchBlob } from './dmApi';
import { showDmToast } from './dmMenu';
import { dm } from './dmState';
import { ICONS } from './icons';
import { dmMediaUrl } from './mediaAddress';
import {
  decodePeaks,
  formatDuration,
  litBarCount,
  pointerRatio,
  progressRatio,
  resamplePeaks,
  safeDownloadName,
  waveBarCount,
  waveBarHeight,
} from './voiceUtil';

const KEY_STEP_MS = 5000;
const END_MARGIN_S = 0.05;
const BLOB_REVOKE_MS = 10_000;

export interface VoicePlayer {
  id: string;
  el: HTMLElement;
  audio: HTMLAudioElement;
  btn: HTMLButtonElement;
  dl: HTMLButtonElement;
  track: HTMLElement;
  fill: HTMLElement | null;
  knob: HTMLElement | null;
  clock: HTMLElement;
  attDuration: number;
  metaDuration: number;
  name: string;
  peaks: number[] | null;
  bars: HTMLElement[];
  lit: number;
  observer: ResizeObserver | null;
  drag: number | null;
  pendingSeek: number | null;
  wantPlay: boolean;
  triedBlob: boolean;
  blobUrl: string | null;
  broken: boolean;
  saving: boolean;
  icon: string;
  clockText: string;
}

export const players = new Map<string, VoicePlayer>();
let playing: VoicePlayer | null = null;

export function isDesktopHost(): boolean {
  return !!(window as unknown as { __ornaveHost?: unknown }).__ornaveHost;
}

export function durationOf(p: VoicePlayer): number {
  return p.metaDuration || p.attDuration || 0;
}

/** Hands the media credentials to the host once per workspace and token. */
export async function ensureMediaAuth(): Promise<void> {
  if (!isDesktopHost()) return;
  const jwt = sessionJwt();
  const ws = sessionWorkspaceId();
  if (!jwt || !ws) return;
  const key = ws + ' ' + jwt;
  if (key === dm.mediaKey) return;
  try {
    await invokeCommand('dm_media_auth', { jwt, workspaceId: ws });
    dm.mediaKey = key;
  } catch {
    /* the next media use tries again */
  }
}

function observeTrack(p: VoicePlayer): void {
  if (typeof ResizeObserver === 'undefined') return;
  p.observer = new ResizeObserver(() => {
    p.bars.forEach((b) => b.remove());
    p.bars = [];
    p.lit = -1;
    renderVoicePlayer(p);
  });
  p.observer.observe(p.track);
}

export function createVoicePlayer(id: string, attDuration: number, peaks: number[] | null, name: string): VoicePlayer {
  const el = document.createElement('div');
  el.className = 'dm-audio';
  el.innerHTML =
    '<button class="dm-audio-btn" type="button"></button>' +
    `<div class="dm-audio-mid"><div class="dm-audio-track${peaks ? ' wave' : ''}" tabindex="0" role="slider" aria-valuemin="0"></div><div class="dm-audio-clock"></div></div>` +
    '<button class="dm-audio-dl" type="button"></button><audio preload="none"></audio>';
  const track = el.querySelector<HTMLElement>('.dm-audio-track')!;
  track.setAttribute('aria-label', translate('dmVoiceSeek'));
  // Each control names its message: a list drawn anew with voice messages
  // added or gone before this one keeps the focus on this one's control.
  for (const c of el.querySelectorAll('.dm-audio-btn, .dm-audio-track, .dm-audio-dl')) c.setAttribute('data-id', id);
  let fill: HTMLElement | null = null;
  let knob: HTMLElement | null = null;
  if (!peaks) {
    fill = document.createElement('div');
    fill.className = 'dm-audio-fill';
    knob = document.createElement('div');
    knob.className = 'dm-audio-knob';
    track.append(fill, knob);
  }
  const dl = el.querySelector<HTMLButtonElement>('.dm-audio-dl')!;
  dl.title = translate('dmVoiceDownload');
  dl.setAttribute('aria-label', translate('dmVoiceDownload'));
  dl.innerHTML = ICONS.download;
  const p: VoicePlayer = {
    id,
    el,
    audio: el.querySelector('audio')!,
    btn: el.querySelector<HTMLButtonElement>('.dm-audio-btn')!,
    dl,
    track,
    fill,
    knob,
    clock: el.querySelector<HTMLElement>('.dm-audio-clock')!,
    attDuration,
    metaDuration: 0,
    name,
    peaks,
    bars: [],
    lit: -1,
    observer: null,
    drag: null,
    pendingSeek: null,
    wantPlay: false,
    triedBlob: false,
    blobUrl: null,
    broken: false,
    saving: false,
    icon: '',
    clockText: '',
  };
  if (peaks) observeTrack(p);
  wirePlayer(p);
  return p;
}

function wirePlayer(p: VoicePlayer): void {
  const a = p.audio;
  p.btn.addEventListener('click', () => void toggleVoicePlay(p));
  p.dl.addEventListener('click', () => void saveVoiceMessage(p));
  a.addEventListener('timeupdate', () => {
    if (p.drag === null) renderVoicePlayer(p);
  });
  a.addEventListener('play', () => {
    p.broken = false;
    renderVoicePlayer(p);
  });
  a.addEventListener('pause', () => renderVoicePlayer(p));
  a.addEventListener('ended', () => {
    p.wantPlay = false;
    a.currentTime = 0;
    renderVoicePlayer(p);
  });
  const onMeta = () => {
    const d = a.duration;
    if (Number.isFinite(d) && d > 0) p.metaDuration = d * 1000;
    if (p.pendingSeek !== null && Number.isFinite(d) && d > 0) {
      const r = p.pendingSeek;
      p.pendingSeek = null;
      a.currentTime = Math.min(r * d, Math.max(0, d - END_MARGIN_S));
    }
    renderVoicePlayer(p);
  };
  a.addEventListener('loadedmetadata', onMeta);
  a.addEventListener('durationchange', onMeta);
  a.addEventListener('error', () => {
    if (!a.getAttribute('src')) return;
    if (!p.triedBlob) void loadVoiceBlob(p);
    else markBroken(p);
  });

  const t = p.track;
  t.addEventListener('pointerdown', (e) => {
    try {
      t.setPointerCapture(e.pointerId);
    } catch {
      /* capture is a nicety */
    }
    const r = t.getBoundingClientRect();
    p.drag = pointerRatio(e.clientX, r.left, r.width);
    renderVoicePlayer(p);
  });
  t.addEventListener('pointermove', (e) => {
    if (p.drag === null) return;
    const r = t.getBoundingClientRect();
    p.drag = pointerRatio(e.clientX, r.left, r.width);
    renderVoicePlayer(p);
  });
  t.addEventListener('pointerup', (e) => {
    if (p.drag === null) return;
    const r = t.getBoundingClientRect();
    p.drag = null;
    seekVoice(p, pointerRatio(e.clientX, r.left, r.width));
  });
  t.addEventListener('pointercancel', () => {
    p.drag = null;
    renderVoicePlayer(p);
  });
  t.addEventListener('keydown', (e) => onTrackKey(p, e));
}

export function onTrackKey(p: VoicePlayer, e: KeyboardEvent): void {
  const d = durationOf(p);
  if (!(d > 0)) return;
  const step = KEY_STEP_MS / d;
  const from = p.pendingSeek ?? currentRatio(p);
  let to: number | null = null;
  const key = keyName(e);
  if (key === 'ArrowRight') to = Math.min(1, from + step);
  else if (key === 'ArrowLeft') to = Math.max(0, from - step);
  else if (key === 'Home') to = 0;
  else if (key === 'End') to = 1;
  else if (key === ' ' || key === 'Enter') {
    e.preventDefault();
    void toggleVoicePlay(p);
    return;
  } else return;
  e.preventDefault();
  seekVoice(p, to);
}

function positionMs(p: VoicePlayer): number {
  const t = p.audio.currentTime * 1000;
  return Number.isFinite(t) ? t : 0;
}

function currentRatio(p: VoicePlayer): number {
  return progressRatio(positionMs(p), durationOf(p));
}

function setIcon(p: VoicePlayer, icon: 'wave' | 'play' | 'pause'): void {
  if (p.icon === icon) return;
  p.icon = icon;
  p.btn.innerHTML = ICONS[icon];
  const label = translate(icon === 'wave' ? 'dmVoiceFail' : icon === 'play' ? 'dmVoicePlay' : 'dmVoicePause');
  p.btn.title = label;
  p.btn.setAttribute('aria-label', label);
}

export function renderVoicePlayer(p: VoicePlayer): void {
  const pos = positionMs(p);
  const d = durationOf(p);
  const seeking = p.drag !== null || p.pendingSeek !== null;
  const ratio = p.drag ?? p.pendingSeek ?? progressRatio(pos, d);
  const shown = seeking && d > 0 ? ratio * d : pos;
  if (p.peaks) {
    const want = waveBarCount(p.track.clientWidth, p.peaks.length);
    if (want !== p.bars.length) {
      p.bars.forEach((b) => b.remove());
      p.bars = resamplePeaks(p.peaks, want).map((v) => {
        const b = document.createElement('span');
        b.className = 'dm-wave-bar';
        b.style.height = waveBarHeight(v) + '%';
        p.track.appendChild(b);
        return b;
      });
      p.lit = -1;
    }
    const lit = litBarCount(ratio, p.bars.length);
    if (lit !== p.lit) {
      const [from, to] = p.lit < 0 ? [0, p.bars.length] : [Math.min(lit, p.lit), Math.max(lit, p.lit)];
      for (let i = from; i < to; i++) p.bars[i].classList.toggle('on', i < lit);
      p.lit = lit;
    }
  } else if (p.fill && p.knob) {
    p.fill.style.width = ratio * 100 + '%';
    p.knob.style.left = ratio * 100 + '%';
  }
  const clock = formatDuration(shown) + ' / ' + formatDuration(d);
  if (clock !== p.clockText) {
    p.clockText = clock;
    p.clock.textContent = clock;
  }
  setIcon(p, p.broken ? 'wave' : p.audio.paused ? 'play' : 'pause');
  p.el.classList.toggle('broken', p.broken);
  p.track.setAttribute('aria-valuemax', String(Math.round(d / 1000)));
  p.track.setAttribute('aria-valuenow', String(Math.round(shown / 1000)));
  p.track.setAttribute('aria-valuetext', clock);
}

function resetSource(p: VoicePlayer): void {
  p.audio.removeAttribute('src');
  try {
    p.audio.load();
  } catch {
    /* nothing loaded */
  }
}

export async function toggleVoicePlay(p: VoicePlayer): Promise<void> {
  if (!p.audio.paused) {
    p.audio.pause();
    renderVoicePlayer(p);
    return;
  }
  if (p.broken) {
    p.broken = false;
    p.triedBlob = false;
    resetSource(p);
  }
  p.wantPlay = true;
  if (playing && playing !== p) playing.audio.pause();
  playing = p;
  await ensureVoiceSource(p);
  try {
    const started = p.audio.play();
    if (started && typeof started.catch === 'function') started.catch(() => {});
  } catch {
    /* the error event decides */
  }
  renderVoicePlayer(p);
}

export async function ensureVoiceSource(p: VoicePlayer): Promise<void> {
  if (p.audio.getAttribute('src')) return;
  if (!isDesktopHost()) {
    await loadVoiceBlob(p);
    return;
  }
  await ensureMediaAuth();
  if (p.audio.getAttribute('src')) return;
  p.audio.src = dmMediaUrl(p.id, platformKind() === 'windows');
}

function markBroken(p: VoicePlayer): void {
  p.broken = true;
  p.wantPlay = false;
  // A failed source can leave the element unpaused; the next press must
  // retry, not pause.
  if (!p.audio.paused) p.audio.pause();
  if (playing === p) playing = null;
  renderVoicePlayer(p);
}

export async function loadVoiceBlob(p: VoicePlayer): Promise<void> {
  if (p.triedBlob) {
    markBroken(p);
    return;
  }
  p.triedBlob = true;
  const blob = await fetchBlob(dmMediaImageUrl(p.id));
  if (!blob || !players.has(p.id) || players.get(p.id) !== p) {
    if (blob === null) markBroken(p);
    return;
  }
  const url = URL.createObjectURL(blob);
  if (p.blobUrl) URL.revokeObjectURL(p.blobUrl);
  p.blobUrl = url;
  p.audio.src = url;
  p.broken = false;
  if (p.wantPlay) {
    try {
      await p.audio.play();
    } catch {
      markBroken(p);
      return;
    }
  }
  renderVoicePlayer(p);
}

export function seekVoice(p: VoicePlayer, ratio: number): void {
  const d = p.audio.duration;
  if (Number.isFinite(d) && d > 0) {
    p.audio.currentTime = Math.min(ratio * d, Math.max(0, d - END_MARGIN_S));
    p.pendingSeek = null;
  } else {
    p.pendingSeek = ratio;
    void ensureVoiceSource(p).then(() => {
      if (p.audio.readyState === 0 && p.audio.getAttribute('src')) p.audio.load();
    });
  }
  renderVoicePlayer(p);
}

export async function saveVoiceMessage(p: VoicePlayer): Promise<void> {
  if (p.saving) return;
  p.saving = true;
  p.dl.classList.add('busy');
  p.dl.disabled = true;
  try {
    if (isDesktopHost()) {
      await ensureMediaAuth();
      const path = await invokeCommand<unknown>('dm_media_save', { msgId: p.id, fileName: p.name });
      if (path) showDmToast(translate('dmVoiceSaved'));
    } else {
      const blob = await fetchBlob(dmMediaImageUrl(p.id));
      if (!blob) throw new Error('media not fetched');
      const url = URL.createObjectURL(blob);
      const a = document.createElement('a');
      a.href = url;
      a.download = safeDownloadName(p.name);
      document.body.appendChild(a);
      a.click();
      a.remove();
      // The page's, not the view's: the browser may still be reading the
      // bytes after the panel closed, and the address must go in the end.
      pageScope.timeout(() => URL.revokeObjectURL(url), BLOB_REVOKE_MS);
      showDmToast(translate('dmVoiceSaved'));
    }
  } catch {
    showDmToast(translate('dmVoiceSaveFail'));
  } finally {
    p.saving = false;
    p.dl.classList.remove('busy');
    p.dl.disabled = false;
  }
}

function switchToWave(p: VoicePlayer, peaks: number[]): void {
  p.peaks = peaks;
  p.track.classList.add('wave');
  p.fill?.remove();
  p.knob?.remove();
  p.fill = p.knob = null;
  p.bars = [];
  p.lit = -1;
  observeTrack(p);
}

/** A player in its message's place: a redraw of the list keeps it as it
 *  stands (core/patch.ts's `keep`). */
export const MOUNTED_PLAYER = '.dm-audio[data-mid]';

export function mountVoicePlayers(container: HTMLElement): void {
  const seen = new Set<string>();
  // The slots drawn anew, and the players a redraw kept where their slot is.
  for (const slot of Array.from(container.querySelectorAll<HTMLElement>(`.dm-audio-slot, ${MOUNTED_PLAYER}`))) {
    const id = slot.getAttribute('data-mid');
    if (!id) continue;
    seen.add(id);
    const dur = Math.floor(Number(slot.getAttribute('data-dur')));
    const duration = Number.isFinite(dur) && dur > 0 ? dur : 0;
    const peaks = decodePeaks(slot.getAttribute('data-peaks'));
    const name = slot.getAttribute('data-name') ?? '';
    let p = players.get(id);
    if (p) {
      if (duration && duration !== p.attDuration) p.attDuration = duration;
      if (name && name !== p.name) p.name = name;
      if (peaks && !p.peaks) switchToWave(p, peaks);
    } else {
      p = createVoicePlayer(id, duration, peaks, name);
      players.set(id, p);
    }
    if (slot !== p.el) {
      // The player carries its slot's data, so that the next drawing of the
      // list finds it in the slot's place.
      for (const a of Array.from(p.el.attributes)) if (a.name.startsWith('data-')) p.el.removeAttribute(a.name);
      for (const a of Array.from(slot.attributes)) if (a.name.startsWith('data-')) p.el.setAttribute(a.name, a.value);
      slot.replaceWith(p.el);
    }
    renderVoicePlayer(p);
  }
  disposeVoicePlayers(seen);
}

export function disposeVoicePlayers(keep?: Set<string>): void {
  for (const [id, p] of Array.from(players)) {
    if (keep?.has(id)) continue;
    p.audio.pause();
    if (playing === p) playing = null;
    resetSource(p);
    if (p.blobUrl) URL.revokeObjectURL(p.blobUrl);
    p.blobUrl = null;
    p.observer?.disconnect();
    players.delete(id);
  }
}
