// Pure helpers of voice messages and attachments: clock texts, sizes,
// waveform peaks and bars, and safe download names.
//
//   formatDuration(65_432)            // "1:05"
//   decodePeaks('0,50,100')           // [0, 0.5, 1]
//   waveBarCount(150, 64)             // 50

const clamp01 = (x: number) => Math.min(1, Math.max(0, x));

export function formatDuration(ms: unknown): string {
  const v = typeof ms === 'number' && Number.isFinite(ms) && ms > 0 ? ms : 0;
  const total = Math.floor(v / 1000);
  return Math.floor(total / 60) + ':' + String(total % 60).padStart(2, '0');
}

export function progressRatio(position: number, duration: number): number {
  if (!Number.isFinite(duration) || duration <= 0 || !Number.isFinite(position) || position <= 0) return 0;
  return Math.min(1, position / duration);
}

export function pointerRatio(x: number, left: number, width: number): number {
  if (!Number.isFinite(width) || width <= 0) return 0;
  const r = clamp01((x - left) / width);
  return Number.isFinite(r) ? r : 0;
}

function oneDecimalBelowTen(v: number): string {
  return v < 10 ? v.toFixed(1) : String(Math.round(v));
}

export function formatSize(bytes: unknown): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes <= 0) return '';
  const kb = bytes / 1024;
  if (kb < 1024) return oneDecimalBelowTen(kb) + ' KB';
  return oneDecimalBelowTen(kb / 1024) + ' MB';
}

function peakValue(x: unknown): number | null {
  if (typeof x === 'number') return Number.isFinite(x) ? x : null;
  if (typeof x === 'string' && x.trim() !== '') {
    const n = Number(x);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

export function parsePeaks(list: unknown): number[] | null {
  if (!Array.isArray(list) || list.length < 1 || list.length > 128) return null;
  const out: number[] = [];
  for (const x of list) {
    const v = peakValue(x);
    if (v === null) return null;
    out.push(clamp01(v));
  }
  return out.some((v) => v > 0) ? out : null;
}

export function encodePeaks(peaks: number[]): string {
  return peaks.map((p) => Math.round(clamp01(p) * 100)).join(',');
}

export function decodePeaks(text: string | null | undefined): number[] | null {
  if (!text) return null;
  const out: number[] = [];
  for (const part of text.split(',')) {
    const n = part === '' ? 0 : Number(part);
    if (!Number.isFinite(n)) return null;
    out.push(clamp01(n / 100));
  }
  return parsePeaks(out);
}

export function waveBarCount(width: number, peakCount: number): number {
  const n = Math.floor(Number(peakCount));
  const cap = Number.isNaN(n) ? 1 : Math.min(64, Math.max(1, n));
  if (!Number.isFinite(width) || width <= 0) return cap;
  return Math.min(cap, Math.max(8, Math.floor((width + 1) / 3)));
}

export function resamplePeaks(peaks: number[], n: number): number[] {
  const count = Math.floor(n);
  if (peaks.length === 0 || !(count > 0)) return [];
  if (count >= peaks.length) return peaks.slice();
  const out: number[] = [];
  for (let t = 0; t < count; t++) {
    const start = Math.floor((t * peaks.length) / count);
    const end = Math.max(start + 1, Math.floor(((t + 1) * peaks.length) / count));
    let m = 0;
    for (let i = start; i < end; i++) m = Math.max(m, peaks[i]);
    out.push(m);
  }
  return out;
}

export function waveBarHeight(peak: number): number {
  if (!Number.isFinite(peak)) return 14;
  return 14 + 86 * clamp01(peak);
}

export function litBarCount(ratio: number, bars: number): number {
  const b = Math.floor(bars);
  if (!Number.isFinite(ratio) || ratio <= 0 || !(b > 0)) return 0;
  return Math.min(b, Math.ceil(Math.min(1, ratio) * b));
}

const CONTROL = /[\u0000-\u001f\u007f]/g;
// Marks, embeddings, overrides and isolates: they reorder what a name shows
// ("photo\u202egpj.exe" reads as "photoexe.jpg").
const BIDI = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;
const RESERVED = /[\\/:*?"<>|]/g;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;
// A name of nothing but these shows as no name at all.
const INVISIBLE = /^[\u200b\ufeff]*$/;
const MAX_NAME_UNITS = 120;

// The first 120 UTF-16 units, never half an emoji; a cut that drops the
// extension leaves no bare dot behind it.
function cutName(s: string): string {
  if (s.length <= MAX_NAME_UNITS) return s;
  const last = s.charCodeAt(MAX_NAME_UNITS - 1);
  const end = last >= 0xd800 && last <= 0xdbff ? MAX_NAME_UNITS - 1 : MAX_NAME_UNITS;
  return s.slice(0, end).replace(/\.+$/, '');
}

export function safeDownloadName(name: unknown, fallback = 'voice.m4a'): string {
  const s = typeof name === 'string' ? name : '';
  const cleaned = s
    .replace(LONE_SURROGATE, '\ufffd')
    .replace(CONTROL, '')
    .replace(BIDI, '')
    .replace(RESERVED, '_')
    // Dots and blanks mixed: a dot behind a blank would start the name once
    // the blank is trimmed, and make it ".", ".." or hidden.
    .replace(/^[.\s]+/, '')
    .trim();
  const out = cutName(cleaned).trim();
  return INVISIBLE.test(out) ? fallback : out;
}
