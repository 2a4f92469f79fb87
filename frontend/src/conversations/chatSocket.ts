// The worker's messages for the chat: a streamed reply's pieces, a whole
// reply, the step line, a conversation's history, errors and the quota stop.
// The main socket hands them over through chatEvents.socketMessage.

import { belongsToOther, isMine, myConversationOf } from '../core/messageOwnership';
import { cachePut } from '../core/swrCache';
import { parseChatChunk } from '../shell/socket';
import { page } from '../shell/state';
import { appendMessage, revealReply, showReply } from './chatRender';
import { normaliseHistory, refreshChatEmpty, renderHistory, setStepLine } from './chatView';
import { renderConversationList } from './conversationList';
import { streamedReplies } from './replyRegistry';

const HISTORY_CACHE_LIMIT = 40;
const QUOTA_TEXT = '사용 한도가 초과되었습니다. 결제 후 계속 이용할 수 있습니다.';

type Msg = Record<string, unknown>;

const isObject = (x: unknown): x is Msg => typeof x === 'object' && x !== null && !Array.isArray(x);
const nonEmptyString = (x: unknown): string => (typeof x === 'string' && x ? x : '');

function applyHistory(m: Msg): void {
  if (m.conversationId !== page.requestedConvoId || typeof m.conversationId !== 'string') return;
  const id = m.conversationId;
  page.currentConvoId = id;
  page.awaitingUntil = 0;
  const history = normaliseHistory(m.messages);
  streamedReplies.history(id, history);
  cachePut(page.orgId, 'hist:' + id, history.slice(-HISTORY_CACHE_LIMIT));
  const cachedText = page.cachedHistoryText;
  page.cachedHistoryText = null;
  if (cachedText !== JSON.stringify(history)) renderHistory(history);
  renderConversationList();
  refreshChatEmpty();
}

export function handleChatMessage(m: Msg): void {
  if (m.type === 'chat_chunk') {
    const chunk = parseChatChunk(m);
    if (!chunk) return;
    // Every piece of this user's replies is kept in its own reply, whatever
    // is on screen; only the conversation on screen draws.
    const convo = myConversationOf(chunk as unknown as Msg, page.myUid);
    if (!convo) return;
    const reply = streamedReplies.piece({ convo, streamId: chunk.streamId, delta: chunk.delta, from: chunk.from, done: chunk.done });
    if (convo !== page.currentConvoId.trim()) return;
    setStepLine('');
    if (reply && !chunk.done) showReply(reply);
    return;
  }
  streamedReplies.heard(m, page);
  const mine = () => isMine(m, { myUid: page.myUid, currentConvoId: page.currentConvoId }).mine;
  switch (m.type) {
    case 'convo_history':
      applyHistory(m);
      break;
    case 'agent_step':
      if (mine() && nonEmptyString(m.text)) setStepLine(m.text as string);
      break;
    case 'chat':
      if (mine()) {
        setStepLine('');
        revealReply(typeof m.text === 'string' ? m.text : '');
      }
      break;
    case 'result':
      if (!belongsToOther(m, page.myUid)) {
        setStepLine('');
        const r = isObject(m.result) ? m.result : {};
        const text = nonEmptyString(r.text) || nonEmptyString(r.message) || nonEmptyString(m.error);
        if (text) revealReply(text);
      }
      break;
    case 'task_result':
      setStepLine('');
      break;
    case 'error':
      setStepLine('');
      if (m.message !== undefined && m.message !== null) appendMessage('bot', '오류: ' + String(m.message));
      break;
    case 'quota_exceeded':
      setStepLine('');
      appendMessage('bot', QUOTA_TEXT);
      break;
  }
}
