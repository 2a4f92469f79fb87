// The direct-message area's state: one record per page, read by every part
// of the area. The timers, the visibility listener and the reads in flight
// are not kept here: they belong to the panel's and the conversation's
// scopes (dmScopes.ts). `dialogSeq` lets only the dialog still shown apply
// its result.

import { Emitter } from '../core/lifecycle';
import type { DirectoryEntry, DmMessage, DmReadMark, DmThread } from './dmApi';

export interface DmPanelState {
  container: HTMLElement | null;
  threads: DmThread[] | null;
  openThreadId: string | null;
  messages: DmMessage[];
  cursor: string | null;
  reads: DmReadMark[];
  sending: boolean;
  renaming: boolean;
  directory: DirectoryEntry[] | null;
  groupSelection: string[];
  blocked: Set<string>;
  blockStamp: string | null;
  dialogSeq: number;
  imageCache: Map<string, string>;
  imageLoads: Map<string, Promise<string | null>>;
  mediaKey: string;
  composerThread: string | null;
}

export const dm: DmPanelState = {
  container: null,
  threads: null,
  openThreadId: null,
  messages: [],
  cursor: null,
  reads: [],
  sending: false,
  renaming: false,
  directory: null,
  groupSelection: [],
  blocked: new Set(),
  blockStamp: null,
  dialogSeq: 0,
  imageCache: new Map(),
  imageLoads: new Map(),
  mediaKey: '',
  composerThread: null,
};

export function panelOpen(): boolean {
  return dm.container !== null;
}

export function openThreadRecord(): DmThread | undefined {
  return dm.threads?.find((t) => t.id === dm.openThreadId);
}

/** Where the page is told about the area, set once by configureDm. */
export const dmLinks: { onBack: () => void; onUnread: (n: number) => void } = {
  onBack: () => {},
  onUnread: () => {},
};

/** The dialogs (block, report, group members, rename, group image) changed
 *  what the open conversation shows; the conversation view draws it again. */
export const conversationChanged = new Emitter();

/** Where a text that failed to send after its thread was left waits, by
 *  thread, with the page's other unsent text (core/unsent.ts). */
export const UNSENT = 'dm-unsent:';
