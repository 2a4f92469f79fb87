import { describe, expect, it, vi } from 'vitest';

vi.mock('../../core/bridge', () => ({ invokeCommand: () => Promise.reject('no host'), hostValue: () => undefined }));

const { installRecorder } = await import('./install');
const { recorderJwt, recorderName, recorderOrgId } = await import('./meetingApi');
const { layoutEvents } = await import('../../shell/events');
const { page } = await import('../../shell/state');
const { configureServiceAccess } = await import('../../core/serviceAccess');

describe('installRecorder', () => {
  // The session access is configured once for the whole page, as wiring.ts does.
  configureServiceAccess({ getJwt: () => page.jwt, getWorkspaceId: () => page.orgId });
  installRecorder();

  it('lets the recorder button open the panel', () => {
    layoutEvents.openRecorder.fire();
    expect(document.querySelectorAll('#recpanel')).toHaveLength(1);
  });

  it('reads the live session', () => {
    page.jwt = 'jwt-now';
    page.orgId = 'org-now';
    expect([recorderJwt(), recorderOrgId()]).toEqual(['jwt-now', 'org-now']);
  });

  it.each([
    [{ name: 'Ann', email: 'a@x.io' }, 'Ann'],
    [{ name: '', email: 'a@x.io' }, 'a@x.io'],
    [{ name: '', email: '' }, '참석자'],
  ])('names the speaker from %o', (user, speaker) => {
    page.user = user;
    expect(recorderName()).toBe(speaker);
  });
});
