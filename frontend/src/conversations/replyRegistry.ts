// This user's streamed replies, by conversation and stream id: the one
// record of what each reply has received, whatever conversation is on
// screen. The socket's handler feeds it every piece of this user's replies
// and every frame and history answer that can end one (`heard`, `history`);
// the chat view draws the conversation it shows from it (chatRender), so a
// conversation shown again shows each reply that is still streaming once,
// with all of its text so far, after a history that holds the replies that
// are over. No DOM here.
//
//   const r = streamedReplies.piece({ convo: 'c1', streamId: '', delta: 'Hel', done: false });
//   streamedReplies.heard({ type: 'chat', conversationId: 'c1', text: '…' }, page);  // c1's replies end
//   streamedReplies.userWrote('c1');        // c1's replies end
//   streamedReplies.history('c1', messages); // a later question or their kept answer ends them too
//   streamedReplies.openIn('c1');           // what is still streaming there

import { belongsToOther } from '../core/messageOwnership';

export interface Reply {
  readonly convo: string;
  readonly streamId: string;
  /** The sender label of the first piece ('' when it had none): later
   *  pieces do not change it. */
  readonly from: string;
  /** Every piece received, in order. */
  text: string;
  /** False once its end came, or a question followed it, or the history
   *  holds its answer: a later piece with its id is a new reply. */
  open: boolean;
  /** The questions of its conversation it came after, when they are known
   *  (a history answer or a question sent here). */
  after?: number;
}

export interface ReplyPiece {
  convo: string;
  streamId: string;
  delta: string;
  from?: string;
  done: boolean;
}

// The frames that put an end to every reply of their conversation: a whole
// reply in place of the rest of the stream, or the worker's turn that
// failed. A reply they leave open would be drawn again after the history
// that holds it, or take the next reply's pieces.
const TURN_ENDS = new Set(['chat', 'result', 'error', 'quota_exceeded']);

// What the page knows of a conversation's questions: how many there are,
// and whether the last one had its reply (true while none is known).
interface Asked {
  count: number;
  answered: boolean;
}

export class ReplyRegistry {
  // Open replies only, by conversation, then by stream id, in the order
  // they started. An ended reply is the history's from then on.
  // Conversation ids are compared trimmed, as the ownership test does.
  private readonly open = new Map<string, Map<string, Reply>>();
  private readonly asked = new Map<string, Asked>();

  /** One piece of this user's reply. Gives the reply it went to; an end
   *  gives the reply it ended, or null when none was open. The text an end
   *  carries is not part of the reply. */
  piece(p: ReplyPiece): Reply | null {
    const convo = p.convo.trim();
    let streams = this.open.get(convo);
    const found = streams?.get(p.streamId);
    if (p.done) {
      if (found) this.end(found);
      return found ?? null;
    }
    if (found) {
      found.text += p.delta;
      return found;
    }
    if (!streams) {
      streams = new Map();
      this.open.set(convo, streams);
    }
    const made: Reply = { convo, streamId: p.streamId, from: p.from ?? '', text: p.delta, open: true };
    made.after = this.replyStarts(convo);
    streams.set(p.streamId, made);
    return made;
  }

  /** A frame of the worker's other than a piece: one that ends the turn in
   *  its conversation (the frame's own, else the one on screen) ends every
   *  reply there, unless it is another user's. */
  heard(m: Record<string, unknown>, at: { myUid: string | null; currentConvoId: string }): void {
    if (typeof m.type !== 'string' || !TURN_ENDS.has(m.type) || belongsToOther(m, at.myUid)) return;
    const convo = (typeof m.conversationId === 'string' ? m.conversationId.trim() : '') || at.currentConvoId.trim();
    for (const r of this.openIn(convo)) this.end(r);
  }

  /** The user wrote in `convo`: every reply there is over. One whose end
   *  never came (the socket dropped it) would otherwise be drawn for good
   *  beside the history that holds it, or, without a stream id, take the
   *  next reply's text, which comes with the same empty id. */
  userWrote(convo: string): void {
    const key = convo.trim();
    for (const r of this.openIn(key)) this.end(r);
    const asked = this.asked.get(key);
    if (asked) this.asked.set(key, { count: asked.count + 1, answered: false });
  }

  /** The worker's history of `convo`, roles only. A question in it that
   *  came after a reply (from another window or device) ends that reply, as
   *  one written here does; so does an answer to the reply's own question,
   *  which is the reply kept whole when its end was lost. */
  history(convo: string, messages: readonly { role: string }[]): void {
    const key = convo.trim();
    const count = messages.filter((m) => m.role === 'user').length;
    for (const r of this.openIn(key)) {
      if (r.after === undefined) r.after = count;
      else if (count > r.after || answeredAfter(messages, r.after)) this.end(r);
    }
    this.asked.set(key, { count, answered: messages.length === 0 || messages[messages.length - 1].role !== 'user' });
  }

  /** The replies of `convo` still streaming, in the order they started. */
  openIn(convo: string): Reply[] {
    return [...(this.open.get(convo.trim())?.values() ?? [])];
  }

  /** Every reply is forgotten (a workspace switch, a sign-out). */
  clear(): void {
    for (const streams of this.open.values()) for (const r of streams.values()) r.open = false;
    this.open.clear();
    this.asked.clear();
  }

  // A reply without a stream id starts in `convo`: it answers the last
  // question known there, or, when that one had its reply already, one
  // asked elsewhere that the page has not seen. Gives the questions it
  // came after; none when the conversation's questions are not known.
  private replyStarts(convo: string): number | undefined {
    const asked = this.asked.get(convo);
    if (!asked) return undefined;
    const count = asked.answered ? asked.count + 1 : asked.count;
    this.asked.set(convo, { count, answered: true });
    return count;
  }

  private end(r: Reply): void {
    r.open = false;
    const streams = this.open.get(r.convo);
    streams?.delete(r.streamId);
    if (streams?.size === 0) this.open.delete(r.convo);
  }
}

// Whether `messages` hold an answer after their `questions`-th question (any
// answer at all for none).
function answeredAfter(messages: readonly { role: string }[], questions: number): boolean {
  let seen = 0;
  for (const m of messages) {
    if (m.role === 'user') seen++;
    else if (seen === questions) return true;
  }
  return false;
}

export const streamedReplies = new ReplyRegistry();
