// The page the notification tests start from, for test files that have
// mocked the bridge first (import it dynamically, after vi.mock):
// fresh state signed in to "org1" with the main layout drawn, and on request
// an open main socket.
//
//   const { signedInPage, openMainSocket } = await import('./testPage');
//   signedInPage({ myUid: 'u-me' });   ws = openMainSocket('u-me');

import { renderMainLayout } from '../../shell/layout';
import { connectMainSocket, detachMainSocket } from '../../shell/socket';
import { page, resetPageState, type PageState } from '../../shell/state';
import { endWorkspaceScope } from '../../shell/scopes';
import { FakeSocket, tokenFor } from '../../shell/testing';

export function signedInPage(fields: Partial<PageState> = {}): void {
  detachMainSocket();
  endWorkspaceScope();
  resetPageState();
  page.jwt = 'session';
  page.orgId = 'org1';
  Object.assign(page, fields);
  renderMainLayout();
}

export function openMainSocket(uid: string): FakeSocket {
  connectMainSocket(tokenFor(uid), true);
  const ws = FakeSocket.last();
  ws.open();
  return ws;
}
