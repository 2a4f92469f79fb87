// What the recorder panel shows of a recording: the elapsed time and the
// transcript lines the service has produced so far.
//
//   formatElapsed(75)                       // "01:15"
//   renderTranscript(box, answer.lines);    // brings the box up to the answer
//   renderTranscript(box, lines, true);     // of a stopped recording
//
// Transcript texts come from the service and go in escaped, as text.

import { patch } from '../../core/patch';
import { escapeHtml } from '../../core/text';

export const EMPTY_TRANSCRIPT_TEXT = '말이 시작되면 30초 간격으로 여기에 쌓입니다.';
// A stopped recording with no lines: the live text would read as still recording.
export const FINISHED_EMPTY_TEXT = '받아 적은 말이 없어요.';

/** mm:ss with minutes unbounded (4,500 seconds give "75:00"). */
export function formatElapsed(secs: number): string {
  const s = Number.isFinite(secs) && secs > 0 ? Math.floor(secs) : 0;
  const two = (n: number) => String(n).padStart(2, '0');
  return two(Math.floor(s / 60)) + ':' + two(s % 60);
}

export interface TranscriptLine {
  at: string;
  text: string;
  translated?: string | null;
}

function str(x: unknown): string {
  return x === undefined || x === null ? '' : String(x);
}

/** The answer's `lines`, each with text fields; anything else counts as no lines. */
export function normaliseLines(lines: unknown): TranscriptLine[] {
  if (!Array.isArray(lines)) return [];
  return lines
    .filter((l): l is Record<string, unknown> => typeof l === 'object' && l !== null)
    .map((l) => ({
      at: str(l.at),
      text: str(l.text),
      translated: l.translated === undefined || l.translated === null ? null : String(l.translated),
    }));
}

// What a row shows, to tell whether a refresh changed it.
function rowKey(line: TranscriptLine): string {
  return JSON.stringify([line.at, line.text, line.translated ?? null]);
}

function lineMarkup(line: TranscriptLine): string {
  // Hours and minutes of the ISO time stamp ("2024-05-01T09:05:12Z" -> "09:05").
  const at = `<span class="rec-at">${escapeHtml(line.at.slice(11, 16))}</span>`;
  const orig = line.translated ? ` <span class="rec-orig">${escapeHtml('(' + line.text + ')')}</span>` : '';
  return `<div class="rec-line" data-key="${escapeHtml(rowKey(line))}">${at} ${escapeHtml(line.translated ?? line.text)}${orig}</div>`;
}

// Within this many pixels of the bottom the user counts as reading the end.
const END_SLACK_PX = 2;

function atEnd(box: HTMLElement): boolean {
  return box.scrollHeight - box.clientHeight - box.scrollTop <= END_SLACK_PX;
}

/** Draws `lines` into the box. A refresh keeps the rows it does not change
 *  (by what they show), so a selection in them stays, and follows the end
 *  only for a user who was at the end (or saw no lines yet); one who
 *  scrolled up to read stays there. */
export function renderTranscript(box: HTMLElement, lines: TranscriptLine[], finished = false): void {
  const hadLines = box.querySelector('.rec-line') !== null;
  const follow = !hadLines || atEnd(box);
  patch(
    box,
    lines.length
      ? lines.map(lineMarkup).join('')
      : `<div class="rec-empty">${escapeHtml(finished ? FINISHED_EMPTY_TEXT : EMPTY_TRANSCRIPT_TEXT)}</div>`,
  );
  if (follow) box.scrollTop = box.scrollHeight;
}

/** The box of a recording that has just stopped: an empty one says so. */
export function finishTranscript(box: HTMLElement): void {
  const empty = box.querySelector('.rec-empty');
  if (empty) empty.textContent = FINISHED_EMPTY_TEXT;
}
