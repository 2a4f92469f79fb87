// The connector screens' names for the native connector and grant commands.
// The wrappers themselves are the page's one set (org/deptApi.ts): each adds
// the session token and the active workspace, and turns a rejected command
// into a value, so no screen catches errors of its own.
//
//   const list = await getConnectorCatalog();                 // null when it failed
//   const r = await openCredentialSession('mssql', 'dev-1');  // {status, body}; status 0 = command failed
//   if (isSuccess(r.status)) ...

export {
  connectorCommand,
  delegateActivation,
  deliverCredential,
  discoverSystems,
  getConnections,
  getConnectorCatalog,
  getDbGrants,
  getLauncherStatus,
  introspectConnection,
  listActivationMembers,
  listActivationRequests,
  openCredentialSession,
  parseConnectorFields,
  placeDbGrant,
  removeDbGrant,
  setupChat,
} from '../org/deptApi';
export type {
  ActivationMember,
  ActivationRequest,
  CommandOutcome,
  ConnectionRecord,
  ConnectorCatalogEntry,
  ConnectorField,
  ConnectorReply,
  DbGrant,
} from '../org/deptApi';

// A 2xx status of the service (status 0 means the command itself failed).
export { isSuccess } from '../core/serviceAccess';
