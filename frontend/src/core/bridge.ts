// The page's only road to the native side: invokeCommand(name, args) sends one
// call over the web view's message channel and settles with the command's JSON
// reply, or rejects with its error text (a string). Outside the desktop host
// every call rejects.
//
// The host injects a tiny script into the top frame that defines
// window.webkit.messageHandlers.ornave; replies come back through the
// script-message-with-reply channel.

export type CommandArgs = Record<string, unknown>;

interface HostChannel {
  postMessage(message: unknown): Promise<unknown>;
}

function hostChannel(): HostChannel | undefined {
  const w = window as unknown as { webkit?: { messageHandlers?: Record<string, HostChannel> } };
  return w.webkit?.messageHandlers?.ornave;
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
    return (await channel.postMessage({ cmd, args })) as T;
  } catch (e) {
    throw errorText(e);
  }
}
