// Decides whether a message arriving on the shared worker socket is this
// user's and belongs to the conversation on screen. The socket carries every
// member's traffic, so a message is only "mine" when both its sender (when it
// names one) and its conversation match.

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

export function isMine(message: Message, opts: { myUid?: string | null; currentConvoId?: string | null }): OwnershipVerdict {
  const sender = senderId(message);
  const me = trimmed(opts.myUid);
  if (sender) {
    if (!me) return { mine: false, reason: 'uid_unverifiable' };
    if (sender !== me) return { mine: false, reason: 'uid_mismatch' };
  }
  const convo = trimmed(message?.conversationId);
  const current = trimmed(opts.currentConvoId);
  if (!convo || !current) return { mine: false, reason: 'no_identifier' };
  if (convo !== current) return { mine: false, reason: 'convo_mismatch' };
  return { mine: true, reason: sender ? 'uid_match' : 'convo_match' };
}

export function belongsToOther(message: Message, myUid: string | null | undefined): boolean {
  const sender = senderId(message);
  if (!sender) return false;
  const me = trimmed(myUid);
  return !me || sender !== me;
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
