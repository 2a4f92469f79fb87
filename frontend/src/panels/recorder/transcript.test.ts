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

describe('a refresh under the user', () => {
  const line = (m: number, text: string, translated?: string) => ({ at: `2024-05-01T09:0${m}:00Z`, text, translated });
  // A box 200 px high whose rows are 500 px each.
  function box() {
    const el = document.createElement('div');
    const height = () => Math.max(200, el.children.length * 500);
    const at = { top: 0 };
    Object.defineProperty(el, 'scrollTop', { get: () => at.top, set: (v: number) => (at.top = Math.min(v, height() - 200)) });
    Object.defineProperty(el, 'scrollHeight', { get: height });
    Object.defineProperty(el, 'clientHeight', { get: () => 200 });
    document.body.replaceChildren(el);
    return { el, at };
  }

  it.each([
    ['at the end follows it', 300, 800],
    ['a pixel short of the end follows it', 299, 800],
    ['scrolled up stays where they read', 100, 100],
    ['scrolled up to the top stays there', 0, 0],
  ])('a user %s', (_name, top, after) => {
    const { el, at } = box();
    renderTranscript(el, normaliseLines([line(0, 'a')]));
    expect(at.top).toBe(300);
    at.top = top;
    renderTranscript(el, normaliseLines([line(0, 'a'), line(1, 'b')]));
    expect(at.top).toBe(after);
  });

  it('the first lines are shown from their end', () => {
    const { el, at } = box();
    renderTranscript(el, []);
    renderTranscript(el, normaliseLines([line(0, 'a'), line(1, 'b')]));
    expect(at.top).toBe(800);
  });

  it.each([
    ['a new line comes', [line(0, '첫 줄'), line(1, '둘째 줄')], [line(0, '첫 줄'), line(1, '둘째 줄'), line(2, '셋째 줄')]],
    ['the same lines come again', [line(0, '첫 줄'), line(1, '둘째 줄')], [line(0, '첫 줄'), line(1, '둘째 줄')]],
    ['a later line gets its translation', [line(0, '첫 줄'), line(1, 'two')], [line(0, '첫 줄'), line(1, 'two', '둘')]],
  ])("the user's selection in a line stays when %s", (_name, first, next) => {
    const { el } = box();
    renderTranscript(el, normaliseLines(first));
    const row = el.querySelector('.rec-line')!;
    const text = row.lastChild!;
    const range = document.createRange();
    range.setStart(text, 1);
    range.setEnd(text, 3);
    getSelection()!.removeAllRanges();
    getSelection()!.addRange(range);
    const chosen = getSelection()!.toString();
    renderTranscript(el, normaliseLines(next));
    expect(el.querySelectorAll('.rec-line')).toHaveLength(next.length);
    expect(el.textContent).toContain(next.at(-1)!.translated ?? next.at(-1)!.text);
    expect(getSelection()!.toString()).toBe(chosen);
    expect(getSelection()!.getRangeAt(0).startContainer).toBe(text);
  });
});
