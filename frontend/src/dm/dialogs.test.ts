import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyLanguage } from '../core/i18n';
import type { DmThread } from './dmApi';
import { openThread, pollThread, renderConversation } from './conversation';
import { loadBlockList } from './blockReport';
import { refreshThreadList } from './threadList';
import { closeDmPanel, onDmEvent, openDmPanel } from './dmPanel';
import { dm } from './dmState';
import { click, deferred, settle, setUpDm, type Answer, type DmFixture } from './dmTesting';
import { shrinkGroupImage, uploadGroupImage } from './groupDialogs';
import { openNewThreadDialog } from './newThread';
import { openApprovalDialog } from '../conversations/notifications/approvals';

let fx: DmFixture;
const group: Partial<DmThread> = { id: 'g1', kind: 'group', title: 'Team', memberCount: 3, unread: 0 };
const direct: Partial<DmThread> = { id: 'd1', kind: 'direct', peerUid: 'p1', peerName: 'Park', unread: 0 };
const directory = {
  viewerUserId: 'me',
  entries: [
    { userId: 'me', name: 'Me', email: 'me@x.com' },
    { userId: 'u1', name: 'Kim Minji', email: 'minji@x.com' },
    { userId: 'u2', name: 'Lee', email: 'LEE@corp.com' },
    { userId: 'u3', name: '', email: 'park@x.com' },
  ],
};

beforeEach(async () => {
  fx = setUpDm();
  fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [group, direct] } };
  fx.svc.routes['GET /api/dm/block'] = { json: { blocked: [] } };
  fx.svc.routes['GET /api/dm/messages'] = { json: { messages: [{ id: 'm1', body: 'hi', senderUid: 'p1', at: '2026-01-05 09:00:00' }] } };
  fx.svc.routes['GET /api/org/directory'] = { json: directory };
  openDmPanel(fx.app);
  await settle();
});
afterEach(() => closeDmPanel());

const $ = <T extends HTMLElement = HTMLElement>(sel: string) => fx.app.querySelector<T>(sel);
const pickerIds = () => Array.from(fx.app.querySelectorAll<HTMLElement>('#dmdirlist .dm-dir-row')).map((r) => r.dataset.uid);
const row = (uid: string) => $(`[data-uid="${uid}"]`);
const modalShown = () => !$('#dmmodal')!.hidden;

describe('a dialog', () => {
  // A dialog's card is read out by its title; the focus rests on it where the
  // dialog has nothing left to focus.
  it('is named by its title, and holds the focus itself once its controls are gone', async () => {
    openNewThreadDialog();
    await settle();
    const card = $('#dmmodal .dm-modal-panel')!;
    expect([card.getAttribute('role'), card.getAttribute('aria-label')]).toEqual(['dialog', '새 메시지']);
    for (const c of card.querySelectorAll('button, input, [tabindex]')) c.remove();
    await settle();
    expect(document.activeElement).toBe(card);
  });
});

describe('new thread', () => {
  it('creates a direct thread on the first click and opens it', async () => {
    fx.svc.routes['POST /api/dm/threads'] = { json: { id: 'd9' } };
    fx.svc.routes['GET /api/dm/threads'] = { json: { threads: [{ id: 'd9', kind: 'direct', peerUid: 'u2', peerName: 'Lee' }, group] } };
    openNewThreadDialog();
    click($('#dmmodedirect'));
    await settle();
    expect(pickerIds()).toEqual(['u1', 'u2', 'u3']);
    expect($('#dmpickstart')).toBeNull();
    click(row('u2'));
    await settle();
    expect(fx.svc.to('POST', '/api/dm/threads')[0].body).toEqual({ peerUid: 'u2' });
    expect(modalShown()).toBe(false);
    expect(dm.openThreadId).toBe('d9');
    expect($('#dmheadname')?.textContent).toBe('Lee');
  });

  it('filters by name or e-mail, case-insensitively, with a note for no match', async () => {
    openNewThreadDialog();
    click($('#dmmodedirect'));
    await settle();
    const search = $<HTMLInputElement>('#dmdirq')!;
    for (const [q, want] of [
      ['lee', ['u2']],
      ['X.COM', ['u1', 'u3']],
      ['  minji ', ['u1']],
    ] as const) {
      search.value = q;
      search.dispatchEvent(new Event('input'));
      expect(pickerIds()).toEqual(want);
    }
    search.value = 'nobody';
    search.dispatchEvent(new Event('input'));
    expect($('#dmdirlist .dm-center-note')?.textContent).toBe('검색 결과가 없어요.');
  });

  it('needs two people for a group, then sends the ids in order and the trimmed name', async () => {
    fx.svc.routes['POST /api/dm/threads'] = { json: { id: 'g2' } };
    openNewThreadDialog();
    click($('#dmmodegroup'));
    await settle();
    const start = $<HTMLButtonElement>('#dmpickstart')!;
    const name = () => $<HTMLInputElement>('#dmgrouptitle')!;
    click(row('u3'));
    expect([start.disabled, name().hidden]).toEqual([true, true]);
    click(row('u1'));
    expect([start.disabled, name().hidden]).toEqual([false, false]);
    expect(row('u3')?.classList.contains('sel')).toBe(true);
    expect(name().maxLength).toBe(60);
    name().value = '  Launch  ';
    click(start);
    await settle();
    expect(fx.svc.to('POST', '/api/dm/threads')[0].body).toEqual({ memberUids: ['u3', 'u1'], title: 'Launch' });
  });

  it('a pick (a click, or Enter on a row) keeps focus on that row as the list is drawn anew', async () => {
    openNewThreadDialog();
    click($('#dmmodegroup'));
    await settle();
    const [u1, u2] = [row('u1')!, row('u2')!];
    u1.focus();
    u1.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    // The very row: one drawn anew in its place is news to a screen reader.
    expect([document.activeElement === u1, row('u1') === u1, u1.classList.contains('sel')]).toEqual([true, true, true]);
    u2.focus(); // what a mouse press does before its click
    click(u2);
    expect([document.activeElement === u2, row('u2') === u2]).toEqual([true, true]);
  });

  it('asks for the directory once, and keeps an empty one after a failure', async () => {
    fx.svc.routes['GET /api/org/directory'] = { status: 500, json: {} };
    openNewThreadDialog();
    click($('#dmmodedirect'));
    await settle();
    expect($('#dmdirlist .dm-center-note')).not.toBeNull();
    openNewThreadDialog();
    click($('#dmmodegroup'));
    await settle();
    expect(fx.svc.to('GET', '/api/org/directory')).toHaveLength(1);
  });

  it('closes on Escape and on a click on the backdrop', () => {
    openNewThreadDialog();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(modalShown()).toBe(false);
    openNewThreadDialog();
    click($('.dm-modal-panel'));
    expect(modalShown()).toBe(true);
    click($('.dm-modal-backdrop'));
    expect(modalShown()).toBe(false);
  });

  it('opens nothing when another thread was opened while the thread was being made', async () => {
    const answer = deferred<Answer>();
    fx.svc.routes['POST /api/dm/threads'] = () => answer.promise;
    openNewThreadDialog();
    click($('#dmmodedirect'));
    await settle();
    click(row('u1'));
    openThread('g1');
    answer.resolve({ json: { id: 'd9' } });
    await settle();
    expect(dm.openThreadId).toBe('g1');
    expect(modalShown()).toBe(false);
  });

  it('closes without opening anything when the creation fails', async () => {
    fx.svc.routes['POST /api/dm/threads'] = { status: 500, json: {} };
    openNewThreadDialog();
    click($('#dmmodedirect'));
    await settle();
    click(row('u1'));
    await settle();
    expect(modalShown()).toBe(false);
    expect(dm.openThreadId).toBeNull();
  });
});

describe('group members', () => {
  beforeEach(async () => {
    openThread('g1');
    await settle();
  });

  it('lists the members and invites only people who are not members', async () => {
    fx.svc.routes['GET /api/dm/threads/members'] = { json: { members: [{ uid: 'u1', name: 'Kim' }, { uid: 'me' }] } };
    fx.svc.routes['POST /api/dm/threads/invite'] = { json: {} };
    click($('#dmmembers'));
    await settle();
    expect(Array.from(fx.app.querySelectorAll('#dmmemlist .dm-dir-row.static')).map((r) => r.textContent)).toEqual(['Kim', 'me']);
    click($('#dminvite'));
    await settle();
    expect($('#dminvite')?.textContent).toBe('추가');
    expect(Array.from(fx.app.querySelectorAll<HTMLElement>('#dmmemlist .dm-dir-row')).map((r) => r.dataset.uid)).toEqual(['u2', 'u3']);
    click(row('u2'));
    await settle();
    click($('#dminvite'));
    await settle();
    expect(fx.svc.to('POST', '/api/dm/threads/invite')[0].body).toEqual({ threadId: 'g1', memberUids: ['u2'] });
    expect(modalShown()).toBe(false);
    expect($('#dmmembers span')?.textContent).toBe('멤버 4명');
  });

  it('offers the whole directory when the member list failed', async () => {
    fx.svc.routes['GET /api/dm/threads/members'] = { status: 500, json: {} };
    click($('#dmmembers'));
    await settle();
    expect($('#dmmemlist .dm-center-note')?.textContent).toBe('불러오지 못했습니다');
    click($('#dminvite'));
    await settle();
    expect(Array.from(fx.app.querySelectorAll<HTMLElement>('#dmmemlist .dm-dir-row')).map((r) => r.dataset.uid)).toEqual([
      'u1',
      'u2',
      'u3',
    ]);
  });

  it('leaves on the second press and empties the conversation', async () => {
    fx.svc.routes['GET /api/dm/threads/members'] = { json: { members: [] } };
    fx.svc.routes['POST /api/dm/threads/leave'] = { json: {} };
    click($('#dmmembers'));
    await settle();
    click($('#dmleave'));
    expect($('#dmleave')?.dataset.arm).toBe('1');
    expect(fx.svc.to('POST', '/api/dm/threads/leave')).toHaveLength(0);
    const lists = fx.svc.to('GET', '/api/dm/threads').length;
    click($('#dmleave'));
    await settle();
    expect(fx.svc.to('POST', '/api/dm/threads/leave')[0].body).toEqual({ threadId: 'g1' });
    expect(dm.openThreadId).toBeNull();
    expect($('#dmconvo .dm-empty')).not.toBeNull();
    expect(fx.svc.to('GET', '/api/dm/threads').length).toBe(lists + 1);
  });

  it('enables leave again after a failure', async () => {
    fx.svc.routes['GET /api/dm/threads/members'] = { json: { members: [] } };
    fx.svc.routes['POST /api/dm/threads/leave'] = { status: 500, json: {} };
    click($('#dmmembers'));
    await settle();
    click($('#dmleave'));
    click($('#dmleave'));
    await settle();
    expect($<HTMLButtonElement>('#dmleave')?.disabled).toBe(false);
    expect(dm.openThreadId).toBe('g1');
  });

  it('ignores a member answer after the dialog was replaced', async () => {
    const slow = deferred<Answer>();
    fx.svc.routes['GET /api/dm/threads/members'] = () => slow.promise;
    click($('#dmmembers'));
    openNewThreadDialog();
    slow.resolve({ json: { members: [{ uid: 'u1', name: 'Kim' }] } });
    await settle();
    expect($('#dmmemlist')).toBeNull();
    expect($('#dmmodedirect')).not.toBeNull();
  });
});

describe('renaming', () => {
  beforeEach(async () => {
    fx.svc.routes['PATCH /api/dm/threads'] = { json: {} };
    openThread('g1');
    await settle();
  });
  const edit = (value: string, key = 'Enter') => {
    click($('#dmrename'));
    const inp = $<HTMLInputElement>('#dmrenameinp')!;
    expect(inp.maxLength).toBe(60);
    inp.value = value;
    inp.dispatchEvent(new KeyboardEvent('keydown', { key }));
  };

  it('saves a changed name and redraws the header and the list', async () => {
    edit('  Core team ');
    await settle();
    expect(fx.svc.to('PATCH', '/api/dm/threads')[0].body).toEqual({ threadId: 'g1', title: 'Core team' });
    expect($('#dmheadname')?.textContent).toBe('Core team');
    expect($('#dmthreads .dm-thread.active .dm-thread-name')?.textContent).toContain('Core team');
    expect(dm.renaming).toBe(false);
  });

  it('starts again after a redraw dropped an unfinished edit', () => {
    click($('#dmrename'));
    renderConversation();
    click($('#dmrename'));
    expect($('#dmrenameinp')).not.toBeNull();
  });

  it('Enter that ends an input-method composition does not save', async () => {
    click($('#dmrename'));
    const inp = $<HTMLInputElement>('#dmrenameinp')!;
    inp.value = '핵심 팀';
    inp.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing: true }));
    await settle();
    expect(fx.svc.to('PATCH', '/api/dm/threads')).toHaveLength(0);
    expect($('#dmrenameinp')).not.toBeNull();
  });

  it.each([
    ['isComposing', { isComposing: true }],
    ['keyCode 229', { keyCode: 229 }],
  ])('Escape that ends an input-method composition keeps the editor and its text (%s)', (_n, init) => {
    click($('#dmrename'));
    const inp = $<HTMLInputElement>('#dmrenameinp')!;
    inp.value = '핵심 팀';
    inp.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', ...init }));
    expect([$('#dmrenameinp'), inp.value, dm.renaming]).toEqual([inp, '핵심 팀', true]);
  });

  it.each([
    ['an unchanged name', 'Team', 'Enter'],
    ['a blank name', '   ', 'Enter'],
    ['Escape', 'Other', 'Escape'],
  ])('sends nothing for %s', async (_n, value, key) => {
    edit(value, key);
    await settle();
    expect(fx.svc.to('PATCH', '/api/dm/threads')).toHaveLength(0);
    expect($('#dmheadname')?.textContent).toBe('Team');
    expect($('#dmrenameinp')).toBeNull();
    // The header drawn anew: focus is on the rename button, not the page.
    expect(document.activeElement).toBe($('#dmrename'));
  });
});

describe('group image', () => {
  beforeEach(async () => {
    openThread('g1');
    await settle();
  });

  it('sends a small image as chosen and takes the new address', async () => {
    fx.svc.routes['POST /api/dm/threads/image'] = { json: { avatarUrl: 'v2' } };
    const file = new File([new Uint8Array(4 * 1024 * 1024)], 'me.gif', { type: 'image/gif' });
    await uploadGroupImage(file);
    const sent = fx.svc.to('POST', '/api/dm/threads/image')[0];
    expect(sent.headers['Content-Type']).toBeUndefined();
    const form = sent.body as FormData;
    expect(form.get('threadId')).toBe('g1');
    expect((form.get('image') as File).size).toBe(file.size);
    expect((form.get('image') as File).name).toBe('me.gif');
    expect(dm.threads?.find((t) => t.id === 'g1')?.avatarUrl).toBe('v2');
  });

  it('drops a new image that arrives after another thread opened', async () => {
    const answer = deferred<Answer>();
    fx.svc.routes['POST /api/dm/threads/image'] = () => answer.promise;
    const upload = uploadGroupImage(new File(['x'], '', { type: 'image/png' }));
    await settle();
    expect((fx.svc.to('POST', '/api/dm/threads/image')[0].body as FormData).get('image')).toHaveProperty('name', 'group-avatar.jpg');
    openThread('d1');
    answer.resolve({ json: { avatarUrl: 'v9' } });
    await upload;
    expect(dm.threads?.find((t) => t.id === 'g1')?.avatarUrl).toBeUndefined();
  });

  it('ignores a file that is not an image', async () => {
    await uploadGroupImage(new File(['x'], 'a.txt', { type: 'text/plain' }));
    expect(fx.svc.to('POST', '/api/dm/threads/image')).toHaveLength(0);
  });

  it('shrinks a large image to a 1024 px JPEG', async () => {
    const drawn: number[][] = [];
    vi.stubGlobal('createImageBitmap', async () => ({ width: 4000, height: 3000, close() {} }));
    const getContext = HTMLCanvasElement.prototype.getContext;
    const toBlob = HTMLCanvasElement.prototype.toBlob;
    HTMLCanvasElement.prototype.getContext = function () {
      return { drawImage: (_b: unknown, _x: number, _y: number, w: number, h: number) => drawn.push([w, h]) } as never;
    } as never;
    let type = '';
    let quality = 0;
    HTMLCanvasElement.prototype.toBlob = function (cb: BlobCallback, t?: string, q?: number) {
      type = t ?? '';
      quality = q ?? 0;
      cb(new Blob(['jpeg'], { type: 'image/jpeg' }));
    };
    try {
      const out = await shrinkGroupImage(new Blob([new Uint8Array(6 * 1024 * 1024)], { type: 'image/png' }));
      expect(drawn).toEqual([[1024, 768]]);
      expect([type, quality, out.type]).toEqual(['image/jpeg', 0.85, 'image/jpeg']);
    } finally {
      HTMLCanvasElement.prototype.getContext = getContext;
      HTMLCanvasElement.prototype.toBlob = toBlob;
      vi.unstubAllGlobals();
    }
  });
});

describe('blocking', () => {
  beforeEach(async () => {
    openThread('d1');
    await settle();
  });

  it('blocks the peer through the more menu and disables the composer', async () => {
    fx.svc.routes['POST /api/dm/block'] = { json: {} };
    fx.svc.routes['GET /api/dm/block'] = { json: { blocked: ['p1'] } };
    click($('#dmmore'));
    click(document.querySelector('.ctx-menu [data-act="block"]'));
    expect($('#dmmodal .dm-modal-desc')?.textContent).toContain('차단하면');
    click($('#dmbkok'));
    await settle();
    expect(fx.svc.to('POST', '/api/dm/block')[0].body).toEqual({ peerUid: 'p1', blocked: true });
    expect($('.dm-blocked-banner')).not.toBeNull();
    expect($<HTMLTextAreaElement>('#dminp')?.disabled).toBe(true);
    expect($<HTMLButtonElement>('#dmsend')?.disabled).toBe(true);
    expect($('.dm-composer')?.classList.contains('blocked')).toBe(true);
    click($('#dmmore'));
    expect(document.querySelector('.ctx-menu [data-act="unblock"]')).not.toBeNull();
  });

  it('the more menu works from the keyboard: focus on its first item, arrows, Enter, Escape back to the button', () => {
    const more = $('#dmmore')!;
    more.focus();
    click(more);
    const key = (k: string) =>
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    const acts = [...document.querySelectorAll<HTMLElement>('.ctx-menu .ctx-item')].map((b) => b.dataset.act);
    const at = () => (document.activeElement as HTMLElement).dataset.act;
    expect(at()).toBe(acts[0]);
    key('ArrowUp');
    expect(at()).toBe(acts[acts.length - 1]);
    key('Escape');
    expect([document.querySelector('.ctx-menu'), document.activeElement]).toEqual([null, more]);
    click(more);
    key('Enter');
    expect(document.querySelector('.ctx-menu')).toBeNull();
    expect($('#dmmodal')!.hidden).toBe(false);
  });

  it('Enter on the more menu and Enter again block nobody: the confirmation opens on Cancel, Block is drawn as danger', async () => {
    fx.svc.routes['POST /api/dm/block'] = { json: {} };
    const more = $('#dmmore')!;
    more.focus();
    click(more);
    const enter = () =>
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    expect((document.activeElement as HTMLElement).dataset.act).toBe('block');
    enter();
    expect([document.activeElement?.id, $('#dmbkok')?.classList.contains('danger')]).toEqual(['dmbkcancel', true]);
    enter();
    await settle();
    expect([fx.svc.to('POST', '/api/dm/block'), $('#dmmodal')!.hidden]).toEqual([[], true]);
  });

  it('shows a toast when the block fails and changes nothing', async () => {
    fx.svc.routes['POST /api/dm/block'] = { status: 500, json: {} };
    click($('#dmmore'));
    click(document.querySelector('.ctx-menu [data-act="block"]'));
    click($('#dmbkok'));
    await settle();
    expect(document.querySelector('.dm-toast')?.textContent).toBe('처리하지 못했습니다');
    expect($('.dm-blocked-banner')).toBeNull();
  });

  it('counts a block list of another workspace as no block', async () => {
    dm.blocked = new Set(['p1']);
    dm.blockStamp = 'ws-other';
    openThread('g1');
    openThread('d1');
    expect($('.dm-blocked-banner')).toBeNull();
  });
});

describe('the block list of an opening', () => {
  it('applies a block list that answers after a thread was opened', async () => {
    // The panel opens anew; its block list is still on the way when the
    // user opens the blocked peer's thread.
    closeDmPanel();
    const asked = fx.svc.to('GET', '/api/dm/block').length;
    const answer = deferred<Answer>();
    fx.svc.routes['GET /api/dm/block'] = () => answer.promise;
    openDmPanel(fx.app);
    await settle();
    openThread('d1');
    await settle();
    expect($('.dm-blocked-banner')).toBeNull();
    answer.resolve({ json: { blocked: ['p1'] } });
    await settle();
    expect($('.dm-blocked-banner')).not.toBeNull();
    expect($<HTMLTextAreaElement>('#dminp')?.disabled).toBe(true);
    expect(fx.svc.to('GET', '/api/dm/block')).toHaveLength(asked + 1);
  });
});

describe('reporting', () => {
  beforeEach(async () => {
    openThread('d1');
    await settle();
  });
  const report = async () => {
    click($('[data-r="harassment"]'));
    $<HTMLTextAreaElement>('#dmrpdetail')!.value = '  rude  ';
    click($('#dmrpok'));
    await settle();
  };

  it('an approval arriving over a report with a reason and detail: one Escape closes the approval only', () => {
    click($('#dmmore'));
    click(document.querySelector('.ctx-menu [data-act="report"]'));
    click($('[data-r="spam"]'));
    const detail = $<HTMLTextAreaElement>('#dmrpdetail')!;
    detail.value = 'sent me links';
    detail.focus();
    openApprovalDialog('r1', 'Copy the files');
    document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    expect([document.querySelector('.approval-backdrop'), modalShown(), detail.isConnected, detail.value]).toEqual([
      null,
      true,
      true,
      'sent me links',
    ]);
    expect([document.activeElement, $('[data-r="spam"]')?.classList.contains('sel')]).toEqual([detail, true]);
  });

  it('needs a reason; a report of the peer blocks them', async () => {
    fx.svc.routes['POST /api/dm/report'] = { json: {} };
    // The block list asked for after the report has not come back yet.
    fx.svc.routes['GET /api/dm/block'] = () => new Promise<Answer>(() => {});
    click($('#dmmore'));
    click(document.querySelector('.ctx-menu [data-act="report"]'));
    expect($<HTMLButtonElement>('#dmrpok')?.disabled).toBe(true);
    expect(Array.from(fx.app.querySelectorAll<HTMLElement>('.dm-reason')).map((b) => b.dataset.r)).toEqual([
      'spam',
      'harassment',
      'sexual',
      'scam',
      'other',
    ]);
    await report();
    expect(fx.svc.to('POST', '/api/dm/report')[0].body).toEqual({ peerUid: 'p1', reason: 'harassment', detail: 'rude' });
    expect(modalShown()).toBe(false);
    expect(document.querySelector('.dm-toast')?.textContent).toBe('신고가 접수되었습니다.');
    expect(dm.blocked.has('p1')).toBe(true);
    expect($('.dm-blocked-banner')).not.toBeNull();
    expect(fx.svc.to('GET', '/api/dm/block')).toHaveLength(2);
  });

  it.each([
    ['ko', ['스팸·광고', '괴롭힘·욕설', '성적인 콘텐츠', '사기·피싱', '기타']],
    ['en', ['Spam or advertising', 'Harassment or abuse', 'Sexual content', 'Scam or phishing', 'Other']],
  ] as const)('the reasons read in %s as the service’s reason table names them', (lang, labels) => {
    applyLanguage(lang);
    try {
      click($('#dmmore'));
      click(document.querySelector('.ctx-menu [data-act="report"]'));
      expect(Array.from(fx.app.querySelectorAll<HTMLElement>('.dm-reason')).map((b) => b.textContent?.trim())).toEqual(labels);
    } finally {
      applyLanguage('ko');
    }
  });

  it('the reasons are one radio group: one Tab stop, the arrows move and choose, wrapping, Space chooses', () => {
    click($('#dmmore'));
    click(document.querySelector('.ctx-menu [data-act="report"]'));
    const reasons = () => Array.from(fx.app.querySelectorAll<HTMLElement>('.dm-reason'));
    const state = () => ({
      focused: (document.activeElement as HTMLElement).dataset.r ?? document.activeElement?.id,
      checked: reasons()
        .filter((r) => r.getAttribute('aria-checked') === 'true')
        .map((r) => r.dataset.r),
      stops: reasons()
        .filter((r) => r.tabIndex === 0)
        .map((r) => r.dataset.r),
    });
    const key = (k: string, init: KeyboardEventInit = {}) =>
      document.activeElement!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
    expect(state()).toEqual({ focused: 'spam', checked: [], stops: ['spam'] });
    key('ArrowDown');
    expect(state()).toEqual({ focused: 'harassment', checked: ['harassment'], stops: ['harassment'] });
    expect($<HTMLButtonElement>('#dmrpok')?.disabled).toBe(false);
    key('ArrowUp');
    key('ArrowLeft');
    expect(state()).toEqual({ focused: 'other', checked: ['other'], stops: ['other'] });
    key('ArrowRight');
    expect(state()).toEqual({ focused: 'spam', checked: ['spam'], stops: ['spam'] });
    // Tab leaves the group for the next control; Shift+Tab comes back to the chosen reason.
    key('Tab');
    expect(state().focused).toBe('dmrpdetail');
    key('Unidentified', { code: 'Tab', keyCode: 9, shiftKey: true });
    expect(state()).toEqual({ focused: 'spam', checked: ['spam'], stops: ['spam'] });
    // Space chooses the focused reason (after a click chose another).
    click(reasons()[3]);
    expect(state().checked).toEqual(['scam']);
    reasons()[0].focus();
    key(' ');
    expect(state()).toEqual({ focused: 'spam', checked: ['spam'], stops: ['spam'] });
  });

  it('a report of a message blocks only the answer’s target', async () => {
    fx.svc.routes['POST /api/dm/report'] = { json: {} };
    $('#dmmsgs .dm-msg-row')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    click(document.querySelector('.ctx-menu [data-act="report"]'));
    await report();
    expect(fx.svc.to('POST', '/api/dm/report')[0].body).toEqual({ messageId: 'm1', reason: 'harassment', detail: 'rude' });
    expect(dm.blocked.size).toBe(0);
  });

  it.each([
    [429, '신고가 너무 많습니다. 잠시 후 다시 시도하세요.'],
    [500, '신고하지 못했습니다'],
  ])('keeps the dialog open with the button enabled after %d', async (status, toast) => {
    fx.svc.routes['POST /api/dm/report'] = { status, json: {} };
    click($('#dmmore'));
    click(document.querySelector('.ctx-menu [data-act="report"]'));
    await report();
    expect(modalShown()).toBe(true);
    expect($<HTMLButtonElement>('#dmrpok')?.disabled).toBe(false);
    expect(document.querySelector('.dm-toast')?.textContent).toBe(toast);
  });
});

describe('the focus when the panel and a thread open by keyboard', () => {
  const focused = () => {
    const a = document.activeElement as HTMLElement;
    return a === document.body ? 'body' : a.id || a.dataset.tid;
  };

  it('the panel drawn in place of the button that opened it: its first control', async () => {
    closeDmPanel();
    fx.app.innerHTML = '<button id="dmbtn">dm</button>';
    document.getElementById('dmbtn')!.focus();
    openDmPanel(fx.app);
    await settle();
    expect(focused()).toBe('dmback');
  });

  it('a thread opened from its row: the row drawn anew', async () => {
    const r = $('.dm-thread[data-tid="g1"]')!;
    r.focus();
    r.click();
    await settle();
    expect(focused()).toBe('g1');
  });
});

describe('a field of a dialog while the panel behind it is drawn anew', () => {
  // Each answer that redraws the open thread or the list behind a dialog,
  // met with each field of a dialog the user may be typing in.
  const redraws: [string, () => Promise<void>][] = [
    [
      'a dm_event for the open thread',
      async () => {
        onDmEvent('d1');
        await settle();
      },
    ],
    ['the thread list refresh', () => refreshThreadList()],
    ['the block list answer', () => loadBlockList()],
    ['the thread poll', () => pollThread(true)],
  ];
  const fields: [string, () => Promise<void>, string][] = [
    [
      'the new thread’s member search',
      async () => {
        openNewThreadDialog();
        click($('#dmmodegroup'));
        await settle();
      },
      '#dmdirq',
    ],
    [
      'the new group’s name',
      async () => {
        openNewThreadDialog();
        click($('#dmmodegroup'));
        await settle();
        click(row('u1'));
        click(row('u2'));
      },
      '#dmgrouptitle',
    ],
    [
      'a report’s detail',
      async () => {
        click($('#dmmore'));
        click(document.querySelector('.ctx-menu [data-act="report"]'));
        await settle();
      },
      '#dmrpdetail',
    ],
  ];
  const pairs = redraws.flatMap(([r, run]) => fields.map(([f, open, sel]) => [r, f, run, open, sel] as const));

  it.each(pairs)('%s, typing in %s: the text, caret, selection and focus stay', async (_r, _f, run, open, sel) => {
    openThread('d1');
    await settle();
    await open();
    const field = $<HTMLInputElement>(sel)!;
    field.focus();
    field.value = 'Kim Min';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.setSelectionRange(1, 4);
    await run();
    await settle();
    const now = $<HTMLInputElement>(sel);
    expect([now === field, now?.value, now?.selectionStart, now?.selectionEnd, document.activeElement === now]).toEqual([
      true,
      'Kim Min',
      1,
      4,
      true,
    ]);
  });
});
