/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VITE_ORNAVE_API_BASE?: string;
  readonly VITE_ORNAVE_WORKER_HTTP?: string;
  readonly VITE_ORNAVE_WORKER_WS?: string;
}
