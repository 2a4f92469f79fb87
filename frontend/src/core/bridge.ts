// The page's only road to the native side.
//
//   invokeCommand('get_account', { jwt })          one of the program's own commands
//   invokeHostFacility('window', 'set_title', { title })   a facility of the host itself
//   hostValue('mediaBase')                          a value the host hands the page
//
// Both calls send one message over the web view's message channel and settle
// with the JSON reply, or reject with the error text (always a string). Own
// commands are addressed by their plain name; a host facility by the command
// key "<group>|<command>" (for example "window|set_title"), which the host
// checks against the page's grant. invokeCommand('window|set_title', …) is the
// same call as invokeHostFacility('window', 'set_title', …).
//
// The host injects `__ornaveHost` into the top frame of its own page only; it
// carries a per-run token that the host requires on every call, so frames of
// other origins cannot call the host. Outside the desktop host every call
// rejects and hostValue answers undefined.

export type CommandArgs = Record<string, unknown>;

export type HostGroup = 'app' | 'event' | 'image' | 'menu' | 'path' | 'resources' | 'tray' | 'webview' | 'window';

interface HostChannel {
  call(cmd: string, args: CommandArgs): Promise<unknown>;
  values: Readonly<Record<string, string>>;
}

function hostChannel(): HostChannel | undefined {
  return (window as unknown as { __ornaveHost?: HostChannel }).__ornaveHost;
}

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export async function invokeCommand<T = unknown>(cmd: string, args: CommandArgs = {}): Promise<T> {
  const channel = hostChannel();
  if (!channel) throw 'not running inside the ORNAVE desktop host';
  try {
    return (await channel.call(cmd, args)) as T;
  } catch (e) {
    throw errorText(e);
  }
}

export function invokeHostFacility<T = unknown>(group: HostGroup, command: string, args: CommandArgs = {}): Promise<T> {
  return invokeCommand<T>(`${group}|${command}`, args);
}

export function hostValue(name: string): string | undefined {
  const values = hostChannel()?.values;
  return values && Object.prototype.hasOwnProperty.call(values, name) ? values[name] : undefined;
}
