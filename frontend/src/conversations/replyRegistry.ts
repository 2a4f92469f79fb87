// This user's streamed replies, by conversation and stream id: the one
// record of what each reply has received, whatever conversation is on
// screen. The socket's handler feeds it every piece of this user's replies;
// the chat view draws the conversation it shows from it (chatRender), so a
// conversation shown again shows each reply that is still streaming once,
// with all of its text so far. No DOM here.
//
//   const r = streamedReplies.piece({ convo: 'c1', streamId: '', delta: 'Hel', done: false });
//   streamedReplies.userWrote('c1');        // c1's reply without a stream id ends
//   streamedReplies.openIn('c1');           // what is still streaming there

export interface Reply {
  readonly convo: string;
  readonly streamId: string;
  /** The sender label of the first piece ('' when it had none): later
   *  pieces do not change it. */
  readonly from: string;
  /** Every piece received, in order. */
  text: string;
  /** False once its end came (or, for the empty stream id, the user wrote
   *  again in its conversation): a later piece with its id is a new reply. */
  open: boolean;
}

export interface ReplyPiece {
  convo: string;
  streamId: string;
  delta: string;
  from?: string;
  done: boolean;
}

export class ReplyRegistry {
  // Open replies only, by conversation, then by stream id, in the order
  // they started. An ended reply is the history's from then on.
  // Conversation ids are compared trimmed, as the ownership test does.
  private readonly open = new Map<string, Map<string, Reply>>();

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
    streams.set(p.streamId, made);
    return made;
  }

  /** The user wrote in `convo`. A reply there without a stream id whose end
   *  never came would otherwise take the next reply's text, which comes
   *  with the same empty id. */
  userWrote(convo: string): void {
    const r = this.open.get(convo.trim())?.get('');
    if (r) this.end(r);
  }

  /** The replies of `convo` still streaming, in the order they started. */
  openIn(convo: string): Reply[] {
    return [...(this.open.get(convo.trim())?.values() ?? [])];
  }

  /** Every reply is forgotten (a workspace switch, a sign-out). */
  clear(): void {
    for (const streams of this.open.values()) for (const r of streams.values()) r.open = false;
    this.open.clear();
  }

  private end(r: Reply): void {
    r.open = false;
    const streams = this.open.get(r.convo);
    streams?.delete(r.streamId);
    if (streams?.size === 0) this.open.delete(r.convo);
  }
}

export const streamedReplies = new ReplyRegistry();
