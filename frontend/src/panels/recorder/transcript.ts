// What the recorder panel shows of a recording: the elapsed time and the
// transcript lines the service has produced so far.
//
//   formatElapsed(75)                       // "01:15"
//   renderTranscript(box, answer.lines);    // brings the box up to the answer
//   renderTranscript(box, lines, true);     // of a stopped recording
//
// Transcript texts come from the service and go in as text nodes only.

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

function span(cls: string, text: string): HTMLElement {
  const el = document.createElement('span');
  el.className = cls;
  el.textContent = text;
  return el;
}

// What a row shows, to tell whether a refresh changed it.
function rowKey(line: TranscriptLine): string {
  return JSON.stringify([line.at, line.text, line.translated ?? null]);
}

function lineElement(line: TranscriptLine): HTMLElement {
  const row = document.createElement('div');
  row.className = 'rec-line';
  row.dataset.key = rowKey(line);
  // Hours and minutes of the ISO time stamp ("2024-05-01T09:05:12Z" -> "09:05").
  row.append(span('rec-at', line.at.slice(11, 16)), ' ' + (line.translated ?? line.text));
  if (line.translated) row.append(' ', span('rec-orig', '(' + line.text + ')'));
  return row;
}

// Within this many pixels of the bottom the user counts as reading the end.
const END_SLACK_PX = 2;

function atEnd(box: HTMLElement): boolean {
  return box.scrollHeight - box.clientHeight - box.scrollTop <= END_SLACK_PX;
}

/** Draws `lines` into the box. A refresh keeps the rows it does not change,
 *  so a selection in them stays, and follows the end only for a user who was
 *  at the end (or saw no lines yet); one who scrolled up to read stays there. */
export function renderTranscript(box: HTMLElement, lines: TranscriptLine[], finished = false): void {
  const hadLines = box.querySelector('.rec-line') !== null;
  const follow = !hadLines || atEnd(box);
  if (lines.length === 0) {
    const empty = document.createElement('div');
    empty.className = 'rec-empty';
    empty.textContent = finished ? FINISHED_EMPTY_TEXT : EMPTY_TRANSCRIPT_TEXT;
    box.replaceChildren(empty);
  } else {
    box.querySelector(':scope > .rec-empty')?.remove();
    const rows = Array.from(box.children) as HTMLElement[];
    lines.forEach((line, i) => {
      const row = rows[i];
      if (row?.dataset.key === rowKey(line)) return;
      if (row) row.replaceWith(lineElement(line));
      else box.append(lineElement(line));
    });
    for (const extra of rows.slice(lines.length)) extra.remove();
  }
  if (follow) box.scrollTop = box.scrollHeight;
}

/** The box of a recording that has just stopped: an empty one says so. */
export function finishTranscript(box: HTMLElement): void {
  const empty = box.querySelector('.rec-empty');
  if (empty) empty.textContent = FINISHED_EMPTY_TEXT;
}
