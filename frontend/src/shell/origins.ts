// The service's and worker's origins as the shell uses them: the build
// settings of the page core, unless the host hands other ones (test builds
// pointed at a fake service and worker name them as host values).

import { hostValue } from '../core/bridge';
import { apiBase, workerWs } from '../core/serviceAccess';

function trimmed(o: string): string {
  return o.replace(/\/+$/, '');
}

export function serviceOrigin(): string {
  const v = hostValue('testServiceOrigin');
  return v ? trimmed(v) : apiBase;
}

export function workerWsOrigin(): string {
  const v = hostValue('testWorkerOrigin');
  return v ? trimmed(v).replace(/^http/, 'ws') : workerWs;
}

export function mainSocketUrl(token: string): string {
  return workerWsOrigin() + '/ws/v2?token=' + encodeURIComponent(token);
}
