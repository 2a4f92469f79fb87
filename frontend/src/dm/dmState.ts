// The direct-message area's state: one record per page, kept in module
// variables of this file and read by every part of the area. Counters guard
// late answers: `generation` moves when the panel opens or closes, another
// thread opens or the open group is left; the sequences let only the newest
// list refresh, thread poll or dialog apply its result.

import { Emitter } from '../core/lifecycle';
import type { DirectoryEntry, DmMessage, DmReadMark, DmThread } from './dmApi';

export interface DmPanelState {
  onBack: () => void;
  onUnread: (n: number) => void;
  container: HTMLElement | null;
  threads: DmThread[] | null;
  openThreadId: string | null;
  messages: DmMessage[];
  cursor: string | null;
  reads: DmReadMark[];
  sending: boolean;
  renaming: boolean;
  listTimer: ReturnType<typeof setInterval> | null;
  threadTimer: ReturnType<typeof setInterval> | null;
  visibilityListener: (() => void) | null;
  directory: DirectoryEntry[] | null;
  groupSelection: string[];
  blocked: Set<string>;
  blockStamp: string | null;
  generation: number;
  listSeq: number;
  threadSeq: number;
  dialogSeq: number;
  imageCache: Map<string, string>;
  imageLoads: Map<string, Promise<string | null>>;
  mediaKey: string;
  menuCloser: (() => void) | null;
  composerThread: string | null;
  /** Text of sends that failed after their thread was left, by thread. */
  unsent: Map<string, string>;
}

export const dm: DmPanelState = {
  onBack: () => {},
  onUnread: () => {},
  container: null,
  threads: null,
  openThreadId: null,
  messages: [],
  cursor: null,
  reads: [],
  sending: false,
  renaming: false,
  listTimer: null,
  threadTimer: null,
  visibilityListener: null,
  directory: null,
  groupSelection: [],
  blocked: new Set(),
  blockStamp: null,
  generation: 0,
  listSeq: 0,
  threadSeq: 0,
  dialogSeq: 0,
  imageCache: new Map(),
  imageLoads: new Map(),
  mediaKey: '',
  menuCloser: null,
  composerThread: null,
  unsent: new Map(),
};

export function panelOpen(): boolean {
  return dm.container !== null;
}

export function openThreadRecord(): DmThread | undefined {
  return dm.threads?.find((t) => t.id === dm.openThreadId);
}

/** True while nothing moved since `generation` was noted and the panel is open. */
export function stillCurrent(generation: number): boolean {
  return dm.generation === generation && panelOpen();
}

export function stopThreadTimer(): void {
  if (dm.threadTimer !== null) clearInterval(dm.threadTimer);
  dm.threadTimer = null;
}

/** The dialogs (block, report, group members, rename, group image) changed
 *  what the open conversation shows; the conversation view draws it again. */
export const conversationChanged = new Emitter();
