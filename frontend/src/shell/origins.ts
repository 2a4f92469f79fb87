// The service's and worker's origins as the shell uses them (the page core's
// build settings, or the host's values in test builds pointed at fakes).

import { serviceBase, workerSocketUrl, workerWsBase } from '../core/serviceAccess';

export const serviceOrigin = serviceBase;
export const workerWsOrigin = workerWsBase;
export const mainSocketUrl = workerSocketUrl;
