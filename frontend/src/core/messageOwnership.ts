// Decides whether a message arriving on the shared worker socket is this
// user's and belongs to the conversation on screen. The socket carries every
// member's traffic, so a message is only "mine" when both its sender (when it
// names one) and its conversation match; `myConversationOf` asks the sender
// half alone, for the streamed replies kept while another conversation is
// shown.

export type OwnershipReason = 'uid_match' | 'convo_match' | 'uid_unverifiable' | 'uid_mismatch' | 'no_identifier' | 'convo_mismatch';

export interface OwnershipVerdict {
  mine: boolean;
  reason: OwnershipReason;
}

type Message = Record<string, unknown> | null | undefined;

function trimmed(x: unknown): string {
  return typeof x === 'string' ? x.trim() : '';
}

const SENDER_FIELDS = ['uid', 'askerUid', 'ownerUid', 'userId'] as const;

/** The first non-blank sender field, trimmed; empty when none is. */
export function senderId(message: Message): string {
  if (!message) return '';
  for (const f of SENDER_FIELDS) {
    const v = trimmed(message[f]);
    if (v) return v;
  }
  return '';
}

// A message that names a sender is this user's only when the sender is
// this user; one that names none may be.
function senderRefusal(message: Message, myUid: string | null | undefined): OwnershipReason | null {
  const sender = senderId(message);
  if (!sender) return null;
  const me = trimmed(myUid);
  if (!me) return 'uid_unverifiable';
  return sender === me ? null : 'uid_mismatch';
}

export function isMine(message: Message, opts: { myUid?: string | null; currentConvoId?: string | null }): OwnershipVerdict {
  const refused = senderRefusal(message, opts.myUid);
  if (refused) return { mine: false, reason: refused };
  const convo = trimmed(message?.conversationId);
  const current = trimmed(opts.currentConvoId);
  if (!convo || !current) return { mine: false, reason: 'no_identifier' };
  if (convo !== current) return { mine: false, reason: 'convo_mismatch' };
  return { mine: true, reason: senderId(message) ? 'uid_match' : 'convo_match' };
}

/** The conversation of a message of this user's, whichever conversation is
 *  on screen; empty for another user's message and for one that names no
 *  conversation. A streamed reply is kept for its conversation while
 *  another one is shown, and drawn when its own is shown again. */
export function myConversationOf(message: Message, myUid: string | null | undefined): string {
  return senderRefusal(message, myUid) ? '' : trimmed(message?.conversationId);
}

export function belongsToOther(message: Message, myUid: string | null | undefined): boolean {
  return senderRefusal(message, myUid) !== null;
}

export function isAwaitedConversation(message: Message, opts: { myUid?: string | null; awaitingConvoId: boolean }): boolean {
  const id = trimmed(message?.id);
  if (!id || id.startsWith('nc_')) return false;
  if (belongsToOther(message, opts.myUid)) return false;
  return opts.awaitingConvoId;
}

/** The user id a token carries (uid, else sub). The signature is not checked. */
export function jwtUserId(token: string | null | undefined): string | null {
  try {
    if (typeof token !== 'string') return null;
    const parts = token.split('.');
    if (parts.length < 2) return null;
    let b64 = parts[1].replace(/-/g, '+').replace(/_/g, '/');
    while (b64.length % 4) b64 += '=';
    const bin = atob(b64);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const payload: unknown = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
    if (typeof payload !== 'object' || payload === null) return null;
    const p = payload as Record<string, unknown>;
    return trimmed(p.uid) || trimmed(p.sub) || null;
  } catch {
    return null;
  }
}
