import { beforeEach, describe, expect, it, vi } from 'vitest';
import { configureServiceAccess } from '../core/serviceAccess';
import { layoutEvents, onChartLeave } from '../shell/events';
import { readDmUnread, socketEvents } from '../shell/socket';
import { page } from '../shell/state';
import { endWorkspaceScope, pageScope } from '../shell/scopes';
import type { Scope } from '../core/lifecycle';
import { dm } from './dmState';
import { FakeDmService, settle } from './dmTesting';
import { installDm } from './install';

describe('installDm', () => {
  let svc: FakeDmService;
  // Each case installs afresh; the last one's registrations go with its scope.
  let scope: Scope | null = null;
  beforeEach(() => {
    scope?.dispose();
    scope = pageScope.child();
    svc = new FakeDmService();
    vi.stubGlobal('fetch', svc.fetch);
    svc.routes['GET /api/dm/threads'] = { json: { threads: [{ id: 't', kind: 'direct', unread: 120 }] } };
    svc.routes['GET /api/dm/block'] = { json: { blocked: [] } };
    svc.routes['GET /api/dm/unread'] = { json: { unread: '7' } };
    document.body.innerHTML = '<div id="app"><div class="shell"><button id="dmbtn"><span id="dmbadge" hidden></span></button></div></div>';
    page.jwt = 'tok';
    page.orgId = 'ws-a';
    // As the page's composition root does, once.
    configureServiceAccess({ getJwt: () => page.jwt, getWorkspaceId: () => page.orgId });
    installDm(scope);
  });

  it('opens the panel over the main window in chat mode, with the session of the page', async () => {
    const left: string[] = [];
    onChartLeave(() => left.push('chart'));
    layoutEvents.closeOnboarding.event(() => left.push('onboarding'));
    page.viewMode = 'dept';
    layoutEvents.openDm.fire();
    expect(page.viewMode).toBe('chat');
    expect(left.sort()).toEqual(['chart', 'onboarding']);
    expect(document.querySelector('#app .dm-shell')).not.toBeNull();
    await settle();
    expect(svc.sent[0].headers).toMatchObject({ Authorization: 'Bearer tok', 'X-Workspace-Id': 'ws-a' });
    // The list's sum reaches the page and the sidebar badge.
    expect(page.dmUnreadCount).toBe(120);
  });

  it('answers the socket’s unread poll and dm_event, and forgets the panel on a workspace reset', async () => {
    expect(await readDmUnread()).toBe(7);
    layoutEvents.openDm.fire();
    await settle();
    socketEvents.dmEvent.fire('');
    await settle();
    expect(page.dmUnreadCount).toBe(7);
    endWorkspaceScope();
    expect(dm.container).toBeNull();
    expect(dm.threads).toBeNull();
  });
});
