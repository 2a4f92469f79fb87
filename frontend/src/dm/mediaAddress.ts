// The address from which a voice message's media element loads its bytes.
//
// On Windows the web view reaches the host's `dmmedia` scheme as
// http://dmmedia.localhost/<id>. WebKitGTK's media player cannot read a custom
// scheme at all, so on Linux the host serves the same answers from a loopback
// listener and hands its base ("http://127.0.0.1:<port>/<token>/") to the top
// frame; the scheme form stays the fallback when no base was handed over.
//
//   dmMediaUrl('m 1', true)                      // 'http://dmmedia.localhost/m%201'
//   dmMediaUrl('m 1', false)                     // the host's base + 'm%201'
//   dmMediaUrl('m 1', false, 'http://127.0.0.1:5/t/')  // 'http://127.0.0.1:5/t/m%201'

import { hostValue } from '../core/bridge';

export function dmMediaUrl(messageId: string, windows: boolean, mediaBase: string | null | undefined = hostValue('mediaBase')): string {
  const id = encodeURIComponent(messageId);
  if (windows) return 'http://dmmedia.localhost/' + id;
  if (mediaBase) return mediaBase + id;
  return 'dmmedia://localhost/' + id;
}
