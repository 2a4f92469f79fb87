// The active workspace's connector data: catalogue, connections, grants and
// the activation inbox. The palette renders it, the org chart reads the
// grants for its chips. Answers for a workspace that is no longer active are
// dropped; the cache lets a restarted window show the button and chips at once.
//
//   await loadConnectorData();            // when the chart shows, after each delivery
//   connectorData.grants                  // read by the chart's chips
//   onConnectorDataChange(() => ...)      // the palette re-renders itself
//   scope.add(configureConnectorChart({ departments, refreshConnectorChips, showDeptToast }));

import { DisposableStore, Emitter, Provider, type IDisposable } from '../core/lifecycle';
import { cacheGet, cachePut } from '../core/swrCache';
import { workspaceScope } from '../shell/scopes';
import { page } from '../shell/state';
import {
  getConnections,
  getConnectorCatalog,
  getDbGrants,
  listActivationRequests,
  type ActivationRequest,
  type ConnectionRecord,
  type ConnectorCatalogEntry,
  type DbGrant,
} from './connectorApi';

export const CACHE_KEY = 'conn';

export interface ConnectorData {
  catalogue: ConnectorCatalogEntry[];
  connections: ConnectionRecord[];
  grants: DbGrant[];
  inbox: ActivationRequest[];
  expanded: string;
  cacheRead: boolean;
  loading: boolean;
}

function emptyData(): ConnectorData {
  return { catalogue: [], connections: [], grants: [], inbox: [], expanded: '', cacheRead: false, loading: false };
}

export const connectorData: ConnectorData = emptyData();

// What the org chart lends: its departments, its chips and its toast.
export interface ChartLinks {
  departments: () => { id: string; name: string }[];
  refreshConnectorChips: () => void;
  showDeptToast: (text: string) => void;
}

/** The chart's registrations behind chartLinks, and the palette's re-render
 *  while it is open. */
export const connectorLinks = {
  departments: new Provider((): { id: string; name: string }[] => []),
  showDeptToast: new Provider((text: string): void => console.warn('[connectors]', text)),
  chipsChanged: new Emitter(),
  dataChanged: new Emitter(),
};

/** The chart as the connector views reach it; unlinked, there are no
 *  departments, no chips to redraw, and a toast goes to the console. */
export const chartLinks: ChartLinks = {
  departments: () => connectorLinks.departments.ask(),
  refreshConnectorChips: () => connectorLinks.chipsChanged.fire(),
  showDeptToast: (text) => connectorLinks.showDeptToast.ask(text),
};

/** Links the chart in; disposing the link takes it out again. */
export function configureConnectorChart(links: Partial<ChartLinks>): IDisposable {
  const store = new DisposableStore();
  if (links.departments) store.add(connectorLinks.departments.provide(links.departments));
  if (links.showDeptToast) store.add(connectorLinks.showDeptToast.provide(links.showDeptToast));
  if (links.refreshConnectorChips) store.add(connectorLinks.chipsChanged.event(links.refreshConnectorChips));
  return store;
}

/** The palette's re-render while it is open. */
export const onConnectorDataChange = connectorLinks.dataChanged.event;

// Bumped by every reset, so a load that began before it cannot clear the
// running mark of a load that began after.
let generation = 0;

export function resetConnectorData(): void {
  generation++;
  Object.assign(connectorData, emptyData());
  updateConnectorButton();
}

export function isCatalogueEmpty(): boolean {
  return connectorData.catalogue.length === 0;
}

export function updateConnectorButton(): void {
  const fab = document.getElementById('connfab');
  if (fab) fab.hidden = isCatalogueEmpty();
}

function publish(): void {
  updateConnectorButton();
  chartLinks.refreshConnectorChips();
  connectorLinks.dataChanged.fire();
}

function writeCache(): void {
  cachePut(page.orgId, CACHE_KEY, {
    catalog: connectorData.catalogue,
    connections: connectorData.connections,
    grants: connectorData.grants,
  });
}

function readCache(): void {
  connectorData.cacheRead = true;
  const c = cacheGet<Record<string, unknown>>(page.orgId, CACHE_KEY);
  if (!c || !Array.isArray(c.catalog)) return;
  connectorData.catalogue = c.catalog as ConnectorCatalogEntry[];
  connectorData.connections = Array.isArray(c.connections) ? (c.connections as ConnectionRecord[]) : [];
  connectorData.grants = Array.isArray(c.grants) ? (c.grants as DbGrant[]) : [];
  updateConnectorButton();
  chartLinks.refreshConnectorChips();
}

export async function loadConnectorData(): Promise<void> {
  if (!connectorData.cacheRead) readCache();
  if (connectorData.loading) return;
  connectorData.loading = true;
  const gen = generation;
  const ws = page.orgId;
  try {
    const [catalogue, connections, grants] = await Promise.all([getConnectorCatalog(), getConnections(), getDbGrants()]);
    if (gen !== generation || ws !== page.orgId || !catalogue || !connections || !grants) return;
    Object.assign(connectorData, { catalogue, connections, grants });
    writeCache();
    publish();
  } finally {
    if (gen === generation) connectorData.loading = false;
  }
}

export async function reloadGrants(ws: string): Promise<void> {
  const grants = await getDbGrants();
  if (ws !== page.orgId || !grants) return;
  connectorData.grants = grants;
  writeCache();
  chartLinks.refreshConnectorChips();
  connectorLinks.dataChanged.fire();
}

export async function refreshActivationInbox(): Promise<void> {
  const workspace = workspaceScope();
  const inbox = await listActivationRequests();
  if (workspace.signal.aborted) return;
  connectorData.inbox = inbox;
  connectorLinks.dataChanged.fire();
}

/** A connector's name: its catalogue label, else its key. */
export function connectorLabel(key: string): string {
  return connectorData.catalogue.find((c) => c.key === key)?.label || key;
}

/** Keys with an active connection; these leave the catalogue section. */
export function activeKeys(): Set<string> {
  return new Set(connectorData.connections.filter((c) => c.status === 'active').map((c) => c.connectorKey));
}
