import { describe, expect, it } from 'vitest';
import { belongsToOther, isAwaitedConversation, isMine, jwtUserId, myConversationOf, senderId } from './messageOwnership';

const b64url = (o: unknown) =>
  btoa(String.fromCharCode(...new TextEncoder().encode(JSON.stringify(o))))
    .replace(/\+/g, '-')
    .replace(/\//g, '_')
    .replace(/=+$/, '');
const token = (payload: unknown) => 'h.' + b64url(payload) + '.sig';

describe('isMine', () => {
  it.each([
    [{ uid: 'u1', conversationId: 'c1' }, 'u1', 'c1', true, 'uid_match'],
    [{ conversationId: 'c1' }, 'u1', 'c1', true, 'convo_match'],
    [{ conversationId: ' c1 ' }, '', ' c1', true, 'convo_match'],
    [{ uid: 'u1', conversationId: 'c1' }, '', 'c1', false, 'uid_unverifiable'],
    [{ uid: 'u2', conversationId: 'c1' }, 'u1', 'c1', false, 'uid_mismatch'],
    [{ uid: 'u1' }, 'u1', 'c1', false, 'no_identifier'],
    [{ uid: 'u1', conversationId: 'c1' }, 'u1', '  ', false, 'no_identifier'],
    [{ uid: 'u1', conversationId: 'c2' }, 'u1', 'c1', false, 'convo_mismatch'],
    [{ uid: '  ', askerUid: ' u1 ', conversationId: 'c1' }, 'u1 ', 'c1', true, 'uid_match'],
    [{ uid: 7, userId: 'u2', conversationId: 'c1' }, 'u1', 'c1', false, 'uid_mismatch'],
  ])('%j with me=%j on %j gives %s/%s', (msg, myUid, currentConvoId, mine, reason) => {
    expect(isMine(msg, { myUid, currentConvoId })).toEqual({ mine, reason });
  });

  it('takes the first non-blank sender field in order', () => {
    expect(senderId({ userId: 'd', ownerUid: 'c', askerUid: 'b' })).toBe('b');
    expect(senderId({ uid: '', askerUid: ' ', ownerUid: 'c' })).toBe('c');
    expect(senderId(null)).toBe('');
  });
});

describe('belongsToOther and isAwaitedConversation', () => {
  it.each([
    [{}, 'u1', false],
    [{ uid: 'u1' }, '', true],
    [{ uid: 'u1' }, ' u1', false],
    [{ uid: 'u2' }, 'u1', true],
  ])('belongsToOther(%j, %j) = %s', (msg, me, other) => {
    expect(belongsToOther(msg, me)).toBe(other);
  });

  // A streamed piece of this user's for a conversation not on screen is
  // still this user's; another user's, or one unverifiable, is not.
  it.each([
    [{ uid: 'u1', conversationId: ' c2 ' }, 'u1', 'c2'],
    [{ conversationId: 'c2' }, 'u1', 'c2'],
    [{ uid: 'u2', conversationId: 'c2' }, 'u1', ''],
    [{ uid: 'u1', conversationId: 'c2' }, '', ''],
    [{ uid: 'u1', conversationId: '  ' }, 'u1', ''],
  ])('myConversationOf(%j, %j) = %j', (msg, me, convo) => {
    expect(myConversationOf(msg, me)).toBe(convo);
  });

  it.each([
    [{ id: 'c1' }, 'u1', true, true],
    [{ id: 'c1' }, 'u1', false, false],
    [{ id: 'nc_1' }, 'u1', true, false],
    [{ id: '  ' }, 'u1', true, false],
    [{ id: 'c1', uid: 'u2' }, 'u1', true, false],
    [{ id: 'c1', uid: 'u1' }, '', true, false],
    [{ id: 'c1', uid: 'u1' }, 'u1', true, true],
  ])('isAwaitedConversation(%j, me=%j, awaiting=%s) = %s', (msg, myUid, awaitingConvoId, want) => {
    expect(isAwaitedConversation(msg, { myUid, awaitingConvoId })).toBe(want);
  });
});

describe('jwtUserId', () => {
  it.each([
    ['uid', token({ uid: ' u-1 ', sub: 's' }), 'u-1'],
    ['sub when uid is blank', token({ uid: '  ', sub: 'sub-9' }), 'sub-9'],
    ['payload without padding', token({ uid: 'ab' }), 'ab'],
    ['UTF-8 payload', token({ uid: '사용자' }), '사용자'],
    ['no dot', 'abc', null],
    ['neither field', token({ name: 'x' }), null],
    ['not JSON', 'h.' + btoa('nope') + '.s', null],
    ['invalid UTF-8', 'h.' + btoa('\xff\xfe') + '.s', null],
    ['a number uid', token({ uid: 5 }), null],
  ])('%s', (_name, t, want) => {
    expect(jwtUserId(t)).toBe(want);
  });
});
