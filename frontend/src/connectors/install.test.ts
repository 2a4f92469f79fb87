import { describe, expect, it, vi } from 'vitest';
import { FakeHost } from '../shell/testing';

const fake = vi.hoisted(() => ({ host: null as null | { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> } }));
vi.mock('../core/bridge', () => ({
  invokeCommand: (c: string, a: Record<string, unknown>) => fake.host!.invoke(c, a),
  hostValue: () => undefined,
}));
// The set-up chat's progress line is the receiver under test here.
vi.mock('./setupChat', async (original) => ({ ...(await original<typeof import('./setupChat')>()), reportSetupProgress: vi.fn() }));

const { layoutAnswers, layoutEvents, onChartEnter } = await import('../shell/events');
const { socketEvents } = await import('../shell/socket');
const { page } = await import('../shell/state');
const { endWorkspaceScope } = await import('../shell/scopes');
const { installConnectors } = await import('./install');
const { connectorData } = await import('./connectorData');
const { currentActivation, openConnectorActivation } = await import('./activation');
const { reportSetupProgress } = await import('./setupChat');

// The page configures the session getters once, for every wrapper.
(await import('../core/serviceAccess')).configureServiceAccess({ getJwt: () => page.jwt, getWorkspaceId: () => page.orgId });

describe('installConnectors', () => {
  const chartEnter = vi.fn();
  onChartEnter(chartEnter);
  installConnectors();

  it('loads the data when the chart shows, with the live session, and lets the button open the palette', async () => {
    const host = new FakeHost();
    fake.host = host;
    host.answers = {
      get_connector_catalog: { connectors: [{ key: 'erp', label: 'ERP' }] },
      get_connections: { connections: [] },
      get_db_grants: { grants: [] },
      connector_activation_requests: { status: 200, body: {} },
    };
    document.body.innerHTML = '<div id="app"></div>';
    page.jwt = 'jwt-now';
    page.orgId = 'ws-now';
    expect(layoutAnswers.connectorCatalogueEmpty.ask()).toBe(true);
    layoutEvents.chartEnter.fire();
    expect(chartEnter).toHaveBeenCalled();
    await vi.waitFor(() => expect(layoutAnswers.connectorCatalogueEmpty.ask()).toBe(false));
    expect(host.calls[0].args).toEqual({ jwt: 'jwt-now', orgId: 'ws-now' });
    layoutEvents.openConnectorPalette.fire();
    expect(document.querySelector('.conn-panel')?.textContent).toContain('ERP');
  });

  it('hands the worker progress to the set-up chat', () => {
    socketEvents.setupProgress.fire('DB 목록을 확인하는 중');
    expect(reportSetupProgress).toHaveBeenCalledWith('DB 목록을 확인하는 중');
  });

  it('a workspace switch empties the data and closes an open dialog', () => {
    openConnectorActivation({ key: 'erp', label: 'ERP' }, { orgId: 'ws-now', getLocale: () => 'ko', onActivated: () => {} });
    endWorkspaceScope();
    expect(connectorData.catalogue).toEqual([]);
    expect(currentActivation()).toBeNull();
  });
});
