// Images of the area: thread titles and avatars, and the loader that fetches
// every image with the area's request headers once per reset and swaps the
// placeholder for it. A token names one image; the cache maps it to a blob
// URL, or to "" once its load failed (not tried again before resetDm).
//
//   container.innerHTML = threadAvatar(thread);   await loadDmImages();

import { translate } from '../core/i18n';
import { escapeHtml } from '../core/text';
import { workspaceScope } from '../shell/scopes';
import { directoryAvatarUrl, fetchBlob, threadImageUrl, type DmThread } from './dmApi';
import { dm, panelOpen } from './dmState';

export function threadTitle(t: DmThread): string {
  if (t.kind === 'group') return t.title || translate('dmGroupFallback', { n: t.memberCount });
  return t.peerName || t.peerEmail || t.peerUid || '';
}

export interface ImageSource {
  token: string;
  url: string;
}

export function threadImageSource(t: DmThread): ImageSource | null {
  if (t.kind === 'group' && t.avatarUrl) return { token: 'g:' + t.id + ':' + t.avatarUrl, url: threadImageUrl(t.id) };
  if (t.kind !== 'group' && t.peerAvatarUrl) return { token: 'd:' + t.peerAvatarUrl, url: directoryAvatarUrl(t.peerAvatarUrl) };
  return null;
}

/** Token and address attributes of a placeholder the loader replaces. */
export function imageAttrs(src: ImageSource): string {
  return ` data-ava-token="${escapeHtml(src.token)}" data-ava-url="${escapeHtml(src.url)}"`;
}

export function threadAvatar(t: DmThread): string {
  const group = t.kind === 'group' ? ' group' : '';
  const src = threadImageSource(t);
  const blob = src ? dm.imageCache.get(src.token) : undefined;
  if (blob) return `<img class="dm-ava${group}" src="${escapeHtml(blob)}" alt="">`;
  const title = threadTitle(t);
  const letter = title ? Array.from(title)[0].toUpperCase() : '?';
  return `<span class="dm-ava dm-ava-fallback${group}"${src ? imageAttrs(src) : ''}>${escapeHtml(letter)}</span>`;
}

function loadOnce(token: string, url: string): Promise<string | null> {
  let load = dm.imageLoads.get(token);
  if (!load) {
    load = fetchBlob(url).then((b) => (b ? URL.createObjectURL(b) : null));
    dm.imageLoads.set(token, load);
  }
  return load;
}

export async function loadDmImages(): Promise<void> {
  const root = dm.container;
  if (!root) return;
  const pending = Array.from(root.querySelectorAll<HTMLElement>('[data-ava-token][data-ava-url]'));
  for (const el of pending) {
    const token = el.getAttribute('data-ava-token') ?? '';
    const url = el.getAttribute('data-ava-url') ?? '';
    let blob = dm.imageCache.get(token);
    if (blob === '') continue;
    if (blob === undefined) {
      // Not the panel's scope: a load shared with the next opening of the
      // panel in the same workspace still counts there.
      const workspace = workspaceScope();
      const fresh = await loadOnce(token, url);
      dm.imageLoads.delete(token);
      if (workspace.signal.aborted || !panelOpen()) {
        if (fresh) URL.revokeObjectURL(fresh);
        return;
      }
      if (fresh === null) {
        dm.imageCache.set(token, '');
        continue;
      }
      const cached = dm.imageCache.get(token);
      if (cached && cached !== fresh) {
        // Loads for one token share a request, so this is an older copy.
        URL.revokeObjectURL(fresh);
        blob = cached;
      } else {
        dm.imageCache.set(token, fresh);
        blob = fresh;
      }
    }
    if (!el.isConnected) continue;
    const img = document.createElement('img');
    img.className = Array.from(el.classList)
      .filter((c) => c !== 'dm-ava-fallback' && c !== 'dm-att-ph')
      .join(' ');
    img.src = blob;
    img.alt = '';
    el.replaceWith(img);
  }
}
