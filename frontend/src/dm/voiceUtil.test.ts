import { describe, expect, it } from 'vitest';
import * as v from './voiceUtil';

describe('voice helpers', () => {
  it.each([
    [65_432, '1:05'],
    [0, '0:00'],
    [-5, '0:00'],
    ['12', '0:00'],
    [NaN, '0:00'],
    [3_600_000, '60:00'],
    [59_999, '0:59'],
  ])('formatDuration(%j) is %s', (ms, want) => {
    expect(v.formatDuration(ms)).toBe(want);
  });

  it.each([
    [500, '0.5 KB'],
    [10_240, '10 KB'],
    [1_048_576, '1.0 MB'],
    [15_728_640, '15 MB'],
    [0, ''],
    [-1, ''],
    ['9', ''],
    [1023 * 1024, '1023 KB'],
  ])('formatSize(%j) is %j', (b, want) => {
    expect(v.formatSize(b)).toBe(want);
  });

  it.each([
    [5000, 10_000, 0.5],
    [20_000, 10_000, 1],
    [0, 10_000, 0],
    [-1, 10_000, 0],
    [5, 0, 0],
    [5, NaN, 0],
    [NaN, 10, 0],
  ])('progressRatio(%d, %d) is %d', (p, d, want) => {
    expect(v.progressRatio(p, d)).toBe(want);
  });

  it.each([
    [150, 100, 100, 0.5],
    [50, 100, 100, 0],
    [300, 100, 100, 1],
    [10, 0, 0, 0],
    [10, 0, NaN, 0],
    [NaN, 0, 100, 0],
  ])('pointerRatio(%d, %d, %d) is %d', (x, left, w, want) => {
    expect(v.pointerRatio(x, left, w)).toBe(want);
  });

  it.each([
    ['129 values', Array(129).fill(0.5), null],
    ['an empty list', [], null],
    ['a non-numeric text', [0.5, 'x'], null],
    ['a blank text', [0.5, ' '], null],
    ['all zeros', [0, 0, 0], null],
    ['no list', '0.5', null],
    ['a numeric text and a value above 1', ['0.5', 1.7, -1], [0.5, 1, 0]],
    ['128 values', Array(128).fill(0.2), Array(128).fill(0.2)],
  ])('parsePeaks of %s', (_n, list, want) => {
    expect(v.parsePeaks(list)).toEqual(want);
  });

  it.each([
    ['0,50,100', [0, 0.5, 1]],
    ['10,,20', [0.1, 0, 0.2]],
    ['a,1', null],
    ['', null],
    ['0,0', null],
    ['150,-3', [1, 0]],
  ])('decodePeaks(%j)', (text, want) => {
    expect(v.decodePeaks(text)).toEqual(want);
  });

  it('encodes peaks as whole percentages that decode back', () => {
    expect(v.encodePeaks([0, 0.333, 1.5, -1])).toBe('0,33,100,0');
    expect(v.decodePeaks(v.encodePeaks([0.25, 0.5]))).toEqual([0.25, 0.5]);
  });

  it.each([
    [300, 64, 64],
    [150, 64, 50],
    [10, 64, 8],
    [1000, 20, 20],
    [0, 64, 64],
    [NaN, 64, 64],
    [300, 200, 64],
    [300, 'x', 1],
    [10, 3, 3],
  ])('waveBarCount(%d px, %j peaks) is %d', (w, n, want) => {
    expect(v.waveBarCount(w, n as number)).toBe(want);
  });

  it('resamples ten values to four bars over 0-1, 2-4, 5-6 and 7-9', () => {
    expect(
      v.resamplePeaks(
        [1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map((x) => x / 10),
        4,
      ),
    ).toEqual([0.2, 0.5, 0.7, 1]);
    expect(v.resamplePeaks([0.1, 0.2], 5)).toEqual([0.1, 0.2]);
    expect(v.resamplePeaks([], 4)).toEqual([]);
    expect(v.resamplePeaks([0.3], 0)).toEqual([]);
  });

  it.each([
    [0.01, 50, 1],
    [1.5, 50, 50],
    [0, 50, 0],
    [NaN, 50, 0],
    [0.5, 0, 0],
    [0.5, 9.9, 5],
  ])('litBarCount(%d, %d) is %d', (r, n, want) => {
    expect(v.litBarCount(r, n)).toBe(want);
  });

  it.each([
    [0, 14],
    [1, 100],
    [2, 100],
    [NaN, 14],
    [0.5, 57],
  ])('waveBarHeight(%d) is %d', (p, want) => {
    expect(v.waveBarHeight(p)).toBe(want);
  });

  it.each([
    ['..a/b:c?.m4a', 'a_b_c_.m4a'],
    ['   ', 'voice.m4a'],
    [42, 'voice.m4a'],
    ['a\u0000b\u001fc\u007f.m4a', 'abc.m4a'],
    ['<x|y>"*\\', '_x_y____'],
    ['x'.repeat(130), 'x'.repeat(120)],
    ['...', 'voice.m4a'],
    // Never ".", ".." or a hidden name, whatever blanks hide a dot.
    [' .bashrc', 'bashrc'],
    ['\u00a0.bashrc', 'bashrc'],
    [' \t.bashrc', 'bashrc'],
    ['\u3000. .config', 'config'],
    ['. .', 'voice.m4a'],
    ['.. ..', 'voice.m4a'],
    [' . . . ', 'voice.m4a'],
    ['a .b', 'a .b'],
    // Bidi marks and controls reorder what a name shows.
    ['a\u200eb\u200fc\u061cd\u202ee\u2066f\u2069.m4a', 'abcdef.m4a'],
    // Names of nothing but invisible characters.
    ['\u200b\u200b', 'voice.m4a'],
    ['\ufeff', 'voice.m4a'],
    ['\u200b\ufeff\u200b', 'voice.m4a'],
    ['\u200bx', '\u200bx'],
    // The cut keeps whole emoji and leaves no bare dot; half an emoji cut
    // before shows as U+FFFD.
    [('a'.repeat(119) + '😀.m4a').slice(0, 120), 'a'.repeat(119) + '\ufffd'],
    ['\ude00x\ud83d', '\ufffdx\ufffd'],
    ['a'.repeat(119) + '😀.m4a', 'a'.repeat(119)],
    ['a' + '😀'.repeat(60), 'a' + '😀'.repeat(59)],
    ['😀'.repeat(61), '😀'.repeat(60)],
    ['x'.repeat(119) + '.m4a', 'x'.repeat(119)],
    ['x'.repeat(117) + ' ...m4a', 'x'.repeat(117)],
    ['x.'.repeat(70), 'x.'.repeat(59) + 'x'],
  ])('safeDownloadName(%j) is %j', (name, want) => {
    expect(v.safeDownloadName(name)).toBe(want);
  });
});
