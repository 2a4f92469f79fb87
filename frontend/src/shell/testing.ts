// Test doubles shared by the page-shell tests: a scriptable host (commands
// answered from a table, each call recorded) and a WebSocket stand-in that
// the test opens, feeds and drops by hand.

export type HostAnswer = unknown | ((args: Record<string, unknown>) => unknown);

export class FakeHost {
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  answers: Record<string, HostAnswer> = {};
  failures: Record<string, string> = {};

  invoke = (cmd: string, args: Record<string, unknown> = {}): Promise<unknown> => {
    this.calls.push({ cmd, args });
    if (cmd in this.failures) return Promise.reject(this.failures[cmd]);
    if (!(cmd in this.answers)) return Promise.reject(`command ${cmd} not found`);
    const a = this.answers[cmd];
    return Promise.resolve(typeof a === 'function' ? (a as (x: Record<string, unknown>) => unknown)(args) : a);
  };

  commands(): string[] {
    return this.calls.map((c) => c.cmd);
  }
}

export class FakeSocket {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSING = 2;
  static readonly CLOSED = 3;
  static all: FakeSocket[] = [];

  readyState = FakeSocket.CONNECTING;
  sent: string[] = [];
  onopen: ((e: Event) => void) | null = null;
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: Event) => void) | null = null;
  onclose: ((e: CloseEvent) => void) | null = null;

  constructor(readonly url: string) {
    FakeSocket.all.push(this);
  }
  static last(): FakeSocket {
    return FakeSocket.all[FakeSocket.all.length - 1];
  }
  send(data: string): void {
    this.sent.push(data);
  }
  close(): void {
    if (this.readyState === FakeSocket.CLOSED) return;
    this.readyState = FakeSocket.CLOSED;
    this.onclose?.({} as CloseEvent);
  }
  open(): void {
    this.readyState = FakeSocket.OPEN;
    this.onopen?.({} as Event);
  }
  receive(frame: unknown): void {
    this.onmessage?.({ data: typeof frame === 'string' ? frame : JSON.stringify(frame) } as MessageEvent);
  }
  sentTypes(): string[] {
    return this.sent.map((s) => (JSON.parse(s) as { type: string }).type);
  }
}

/** An unsigned token carrying `uid`, as the worker issues them. */
export function tokenFor(uid: string): string {
  const b64 = (o: unknown) => btoa(JSON.stringify(o)).replace(/=+$/, '').replace(/\+/g, '-').replace(/\//g, '_');
  return b64({ alg: 'none' }) + '.' + b64({ uid }) + '.sig';
}

/** What the host answers for a workspace with one department and one
 *  catalogue connector, as the main layout asks for it on drawing; `extra`
 *  adds to it or replaces answers. */
export function workspaceAnswers(extra: Record<string, HostAnswer> = {}): Record<string, HostAnswer> {
  return {
    get_worker_token: (a: Record<string, unknown>) => tokenFor('u-' + String(a.orgId)),
    get_my_dept_ids: [],
    get_departments: { departments: [{ id: 'd1', name: 'Sales' }] },
    get_positions: {},
    get_connector_catalog: { connectors: [{ key: 'erp', label: 'ERP' }] },
    get_connections: { connections: [] },
    ...extra,
  };
}
