// The text toolkit every view shares: escapers for putting outside text into
// markup, the Markdown renderer for the agent's replies, the id of an outgoing
// chat message and the platform word.
//
// renderMarkdown only ever emits p, ul, ol, li, pre, code, table, thead,
// tbody, tr, th, td, hr, h1-h6, blockquote and strong, without attributes;
// every input character is either escaped or part of a recognised marker.

/** For element content and double-quoted attribute values alike. */
export function escapeHtml(text: string): string {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

/** Element content only: double quotes stay. Used by the Markdown renderer. */
export function escapeText(text: string): string {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// At each position a bold span is tried before a code span; bold takes the
// shortest run up to the next "**" and may cross line feeds.
const INLINE_SPAN = /\*\*([\s\S]+?)\*\*|`([^`]+)`/g;

export function renderInlineMarkdown(text: string): string {
  let out = '';
  let last = 0;
  for (const m of text.matchAll(INLINE_SPAN)) {
    const at = m.index ?? 0;
    out += escapeText(text.slice(last, at));
    out += m[1] !== undefined ? '<strong>' + escapeText(m[1]) + '</strong>' : '<code>' + escapeText(m[2]) + '</code>';
    last = at + m[0].length;
  }
  return out + escapeText(text.slice(last));
}

const FENCE = /^```/;
const TABLE_DELIMITER = /^\|?[\s:|-]+\|?$/;
const RULE = /^\s*(?:-{3,}|\*{3,}|_{3,})\s*$/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const BULLET = /^\s*[-*]\s+(.*)$/;
const NUMBERED = /^\s*\d+\.\s+(.*)$/;
const BLANK = /^\s*$/;

function tableCells(line: string): string[] {
  let t = line.trim();
  if (t.startsWith('|')) t = t.slice(1);
  if (t.endsWith('|')) t = t.slice(0, -1);
  return t.split('|').map((c) => c.trim());
}

function isTableStart(line: string, next: string | undefined): boolean {
  if (!line.trim().startsWith('|') || next === undefined) return false;
  const d = next.trim();
  return TABLE_DELIMITER.test(d) && d.includes('-');
}

function row(cells: string[], tag: 'th' | 'td'): string {
  return '<tr>' + cells.map((c) => `<${tag}>${renderInlineMarkdown(c)}</${tag}>`).join('') + '</tr>';
}

/** The rendering as its top-level blocks, one element each, in order. */
export function renderMarkdownBlocks(text?: string | null): string[] {
  const lines = (text ?? '').replace(/\r\n/g, '\n').split('\n');
  const out: string[] = [];
  let para: string[] = [];
  let items: string[] = [];
  let numbered = false;

  const closeParagraph = () => {
    if (para.length) out.push('<p>' + renderInlineMarkdown(para.join('\n').trim()) + '</p>');
    para = [];
  };
  const closeList = () => {
    if (items.length) {
      const tag = numbered ? 'ol' : 'ul';
      out.push(`<${tag}>` + items.map((i) => '<li>' + renderInlineMarkdown(i) + '</li>').join('') + `</${tag}>`);
    }
    items = [];
  };
  const closeBoth = () => {
    closeParagraph();
    closeList();
  };

  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    let m: RegExpMatchArray | null;
    if (FENCE.test(line.trim())) {
      closeBoth();
      const body: string[] = [];
      i++;
      while (i < lines.length && !FENCE.test(lines[i].trim())) body.push(lines[i++]);
      out.push('<pre><code>' + escapeText(body.join('\n')) + '</code></pre>');
    } else if (isTableStart(line, lines[i + 1])) {
      closeBoth();
      let html = '<table><thead>' + row(tableCells(line), 'th') + '</thead><tbody>';
      i += 2;
      while (i < lines.length && lines[i].trim().startsWith('|')) html += row(tableCells(lines[i++]), 'td');
      i--; // the line that ended the table is tested anew
      out.push(html + '</tbody></table>');
    } else if (RULE.test(line)) {
      closeBoth();
      out.push('<hr/>');
    } else if ((m = line.match(HEADING))) {
      closeBoth();
      const level = m[1].length;
      out.push(`<h${level}>` + renderInlineMarkdown(m[2].trim()) + `</h${level}>`);
    } else if (line.startsWith('>')) {
      closeBoth();
      out.push('<blockquote>' + renderInlineMarkdown(line.slice(1).replace(/^\s/, '')) + '</blockquote>');
    } else if ((m = line.match(BULLET))) {
      closeParagraph();
      if (numbered) closeList();
      numbered = false;
      items.push(m[1]);
    } else if ((m = line.match(NUMBERED))) {
      closeParagraph();
      if (!numbered) closeList();
      numbered = true;
      items.push(m[1]);
    } else if (BLANK.test(line)) {
      closeBoth();
    } else {
      closeList();
      para.push(line);
    }
  }
  closeBoth();
  return out;
}

export function renderMarkdown(text?: string | null): string {
  return renderMarkdownBlocks(text).join('');
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** "c-" + time in ms (base 36) + four random base-36 characters. */
export function newChatMessageId(): string {
  const r = new Uint8Array(4);
  crypto.getRandomValues(r);
  let tail = '';
  for (const b of r) tail += BASE36[b % 36];
  return 'c-' + Date.now().toString(36) + tail;
}

export type PlatformKind = 'windows' | 'mac' | 'linux';

// The word fills the version row ("chatapp-linux v0.1.73") and picks the
// media address form: only "windows" takes the http://dmmedia.localhost form.
export function platformKind(userAgent: string = navigator.userAgent): PlatformKind {
  const ua = userAgent.toLowerCase();
  if (ua.includes('windows')) return 'windows';
  if (ua.includes('linux') || ua.includes('x11')) return 'linux';
  return 'mac';
}
