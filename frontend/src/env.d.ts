/// <reference types="vite/client" />

/** The version of package.json, defined by the build and the test set-up. */
declare const __APP_VERSION__: string;

interface ImportMetaEnv {
  /** The service's HTTPS origin, without a trailing slash. */
  readonly VITE_ORNAVE_SERVICE_BASE_URL?: string;
  /** The worker's HTTPS origin; the socket origin is derived from it. */
  readonly VITE_ORNAVE_WORKER_ORIGIN?: string;
}
