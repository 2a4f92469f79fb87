import { describe, expect, it } from 'vitest';
import { EMPTY_TRANSCRIPT_TEXT, formatElapsed, normaliseLines, renderTranscript } from './transcript';

describe('formatElapsed', () => {
  it.each([
    [0, '00:00'],
    [59, '00:59'],
    [60, '01:00'],
    [4_500, '75:00'],
    [6_000, '100:00'],
    [NaN, '00:00'],
  ])('%s seconds show %s', (secs, shown) => {
    expect(formatElapsed(secs)).toBe(shown);
  });
});

function rendered(lines: unknown): HTMLElement {
  const box = document.createElement('div');
  box.innerHTML = '<div>old</div>';
  renderTranscript(box, normaliseLines(lines));
  return box;
}

describe('renderTranscript', () => {
  it.each([
    ['no list', undefined],
    ['an empty list', []],
    ['something else', 'x'],
  ])('shows the waiting note for %s', (_name, lines) => {
    const box = rendered(lines);
    expect(box.children).toHaveLength(1);
    expect(box.firstElementChild?.className).toBe('rec-empty');
    expect(box.textContent).toBe(EMPTY_TRANSCRIPT_TEXT);
  });

  it.each([
    ['text only', { at: '2024-05-01T09:05:12Z', text: '안녕하세요' }, '09:05 안녕하세요', null],
    ['a null translation', { at: '2024-05-01T09:05:12Z', text: '안녕', translated: null }, '09:05 안녕', null],
    ['a translation', { at: '2024-05-01T23:59:00Z', text: 'Hello', translated: '안녕' }, '23:59 안녕 (Hello)', '(Hello)'],
    ['an empty translation', { at: '2024-05-01T10:00:00Z', text: 'Hello', translated: '' }, '10:00 ', null],
  ])('one line with %s', (_name, line, shown, orig) => {
    const row = rendered([line]).querySelector('.rec-line');
    expect(row?.textContent).toBe(shown);
    expect(row?.querySelector('.rec-at')?.textContent).toBe(shown.slice(0, 5));
    expect(row?.querySelector('.rec-orig')?.textContent ?? null).toBe(orig);
  });

  it('keeps the answer order and shows markup in texts as characters', () => {
    const box = rendered([
      { at: '2024-05-01T09:00:00Z', text: '<img src=x onerror=alert(1)> & "q" \'a\'' },
      { at: '2024-05-01T09:01:00Z', text: 'b', translated: '<b>B</b>' },
    ]);
    const rows = box.querySelectorAll('.rec-line');
    expect(rows).toHaveLength(2);
    expect(rows[0].textContent).toBe('09:00 <img src=x onerror=alert(1)> & "q" \'a\'');
    expect(rows[1].textContent).toBe('09:01 <b>B</b> (b)');
    expect(box.querySelector('img, b')).toBeNull();
  });
});
