// The connector palette over the org chart: the activation inbox, active
// connections with their placement on departments, the placements, and the
// rest of the catalogue with activation and delegation for managers. Also the
// delegate picker and the removal confirmation of a chart chip.
//
//   openConnectorPalette();                  // the #connfab button
//   confirmRemovePlacement('ERP DB', grant); // a manager's click on a chip

import { getLanguage, placeAttrs, translate } from '../core/i18n';
import { lineIcon } from '../core/icons';
import { focusVisibly } from '../core/modal';
import { openOverlay, type Overlay } from '../core/overlay';
import { patch } from '../core/patch';
import { escapeHtml } from '../core/text';
import type { TextKey } from '../core/texts';
import { pageScope, workspaceScope } from '../shell/scopes';
import { activeWorkspace, isManager, page } from '../shell/state';
import { openConnectorActivation } from './activation';
import {
  delegateActivation,
  listActivationMembers,
  placeDbGrant,
  removeDbGrant,
  type ActivationMember,
  type ActivationRequest,
  type ConnectorCatalogEntry,
  type DbGrant,
} from './connectorApi';
import {
  activeKeys,
  chartLinks,
  connectorData,
  connectorLabel,
  loadConnectorData,
  onConnectorDataChange,
  refreshActivationInbox,
  reloadGrants,
} from './connectorData';
import { dialogTexts, fillText } from './texts';

export const INBOX_INTERVAL_MS = 20_000;
const CLOSE_ICON = lineIcon(16, '<path d="M18 6L6 18M6 6l12 12"/>');
const FADE_MS = 180;

const t = (k: TextKey, v?: Record<string, unknown>) => escapeHtml(translate(k, v));
const manager = () => isManager(activeWorkspace());

let palette: Overlay | null = null;

pageScope.add(onConnectorDataChange(() => renderConnectorPalette()));

function paletteBackdrop(): HTMLElement | null {
  return document.querySelector('.conn-backdrop:not(.connact-backdrop)');
}

export function tile(key: string): string {
  return `<span class="conn-tile">${escapeHtml(key ? key.charAt(0).toUpperCase() : '?')}</span>`;
}

export function deptName(id: string): string {
  if (!id) return translate('connAllDept');
  return chartLinks.departments().find((d) => d.id === id)?.name || id;
}

export function openConnectorPalette(): void {
  if (document.querySelector('.conn-backdrop')) return;
  const o = openOverlay({
    scope: workspaceScope(),
    className: 'conn-backdrop',
    parent: document.getElementById('app'),
    backdropClick: () => closeConnectorPalette(),
    fadeMs: FADE_MS,
  });
  palette = o;
  o.scope.onDispose(() => {
    if (palette === o) palette = null;
  });
  listenToPalette(o);
  connectorData.expanded = '';
  renderConnectorPalette();
  o.holdKeys({ onEscape: closeConnectorPalette });
  o.reveal();
  void refreshActivationInbox();
  // The inbox is polled while the palette is open, and not a moment longer.
  o.scope.interval(() => {
    if (paletteBackdrop()) void refreshActivationInbox();
    else closeConnectorPalette();
  }, INBOX_INTERVAL_MS);
}

export function closeConnectorPalette(): void {
  palette?.close();
  palette = null;
}

// Each list, and the body they stand in, has an id: a row whose item a poll
// or an answer took away leaves the focus on its list (or the body, when the
// list went with it), where Enter acts on nothing, not on a neighbouring
// item's button.
function section(id: string, titleKey: TextKey, body: string): string {
  return `<div id="${id}" class="conn-section" ${placeAttrs('group', titleKey)}><div class="conn-section-title">${t(titleKey)}</div>${body}</div>`;
}

function inboxRows(inbox: ActivationRequest[]): string {
  const at = dialogTexts(getLanguage());
  const rows = inbox
    .map(
      // Keyed by the request itself: a poll that puts a newer one first
      // leaves the focus, and Enter, on the one the user is on.
      (r) =>
        `<button class="conn-row conn-inbox-row" data-request="${escapeHtml(r.requestId)}">${tile(r.connectorKey)}<span class="conn-name">${escapeHtml(
          connectorLabel(r.connectorKey),
        )}${r.requesterName ? `<span class="conn-dept">${escapeHtml(fillText(at.delegateFrom, { name: r.requesterName }))}</span>` : ''}</span><span class="conn-action">${escapeHtml(at.delegateComplete)}</span></button>`,
    )
    .join('');
  return `<div id="conninbox" class="conn-section conn-inbox" role="group" aria-label="${escapeHtml(at.delegateInboxTitle)}"><div class="conn-section-title">${escapeHtml(at.delegateInboxTitle)}</div><div class="conn-note">${escapeHtml(at.delegateInboxDesc)}</div>${rows}</div>`;
}

function activeRows(isMgr: boolean): string {
  const active = connectorData.connections.filter((c) => c.status === 'active');
  if (!active.length) return `<div class="conn-note">${t('connNoneActive')}</div>`;
  return active
    .map((c) => {
      const open = isMgr && connectorData.expanded === c.connectionRef;
      const depts = open
        ? `<div class="conn-deptlist">${[{ id: '', name: translate('connAllOwner') }, ...chartLinks.departments()]
            .map(
              (d) =>
                `<button class="conn-deptpick" data-ref="${escapeHtml(c.connectionRef)}" data-dept="${escapeHtml(d.id)}">${escapeHtml(d.name || d.id)}</button>`,
            )
            .join('')}</div>`
        : '';
      const place = isMgr ? `<button class="conn-place" data-ref="${escapeHtml(c.connectionRef)}">${t('connPlace')}</button>` : '';
      return `<div class="conn-row">${tile(c.connectorKey)}<span class="conn-name">${escapeHtml(connectorLabel(c.connectorKey))}</span>${place}</div>${depts}`;
    })
    .join('');
}

function placedRows(isMgr: boolean): string {
  return connectorData.grants
    .map(
      (g) =>
        `<div class="conn-row">${tile(g.connectorKey)}<span class="conn-name">${escapeHtml(connectorLabel(g.connectorKey))}<span class="conn-dept">${escapeHtml(
          deptName(g.deptId),
        )}</span></span>${isMgr ? `<button class="conn-unplace" data-ref="${escapeHtml(g.connectionRef)}" data-dept="${escapeHtml(g.deptId)}">${t('connUnplace')}</button>` : ''}</div>`,
    )
    .join('');
}

export function isPending(e: ConnectorCatalogEntry): boolean {
  return e.status === 'coming_soon' || e.status === 'preparing';
}

function catalogueRows(entries: ConnectorCatalogEntry[], isMgr: boolean): string {
  const at = dialogTexts(getLanguage());
  return entries
    .map((e) => {
      const name = `${tile(e.key)}<span class="conn-name">${escapeHtml(e.label || e.key)}</span>`;
      if (isMgr && !isPending(e)) {
        return `<div class="conn-row conn-cat">${name}<span class="conn-cat-actions"><button class="conn-activate" data-key="${escapeHtml(e.key)}">${t('connActivate')}</button><button class="conn-delegate ghost" data-key="${escapeHtml(e.key)}">${escapeHtml(at.delegateAction)}</button></span></div>`;
      }
      return `<div class="conn-row dim">${name}<span class="conn-dept">${t(isPending(e) ? 'connStatusPending' : 'connStatusInactive')}</span></div>`;
    })
    .join('');
}

export function renderConnectorPalette(): void {
  const back = paletteBackdrop();
  if (!back) return;
  const isMgr = manager();
  const active = activeKeys();
  const rest = connectorData.catalogue.filter((e) => !active.has(e.key));
  const parts: string[] = [];
  if (connectorData.inbox.length) parts.push(inboxRows(connectorData.inbox));
  if (!isMgr) parts.push(`<div class="conn-note conn-readonly">${t('connReadOnly')}</div>`);
  parts.push(section('connactive', 'connSectionActive', activeRows(isMgr)));
  if (connectorData.grants.length) parts.push(section('connplaced', 'connSectionPlaced', placedRows(isMgr)));
  if (rest.length) parts.push(section('conncatalog', 'connSectionCatalog', catalogueRows(rest, isMgr)));
  parts.push(`<div class="conn-note conn-foot">${t(isMgr ? 'connActivateHint' : 'connWebNote')}</div>`);
  const title = t('connPaletteTitle');
  const close = t('viewerClose');
  patch(
    back,
    `<div class="conn-panel" role="dialog" aria-label="${title}" title="${title}"><div class="conn-head"><div class="conn-title">${title}</div>` +
      `<button type="button" class="conn-close" title="${close}" aria-label="${close}">${CLOSE_ICON}</button></div><div id="connbody" class="conn-body" ${placeAttrs('group', 'connPaletteTitle')}>${parts.join('')}</div></div>`,
  );
  palette?.keys?.refocus();
}

// The palette's buttons are heard on its backdrop, once: a redraw patches
// the markup and keeps their nodes. Each click reads its item when it comes.
function listenToPalette(o: Overlay): void {
  o.scope.listen(o.el, 'click', (e) => {
    const b = e.target instanceof Element ? e.target.closest<HTMLElement>('button') : null;
    if (!b || !o.el.contains(b)) return;
    const { ref = '', dept = '', key } = b.dataset;
    const entry = () => (activeKeys().has(key ?? '') ? undefined : connectorData.catalogue.find((x) => x.key === key));
    if (b.matches('.conn-close')) closeConnectorPalette();
    else if (b.matches('.conn-inbox-row')) openDelegatedRequest(connectorData.inbox.find((r) => r.requestId === b.dataset.request));
    else if (b.matches('.conn-place')) {
      connectorData.expanded = connectorData.expanded === ref ? '' : ref;
      renderConnectorPalette();
    } else if (b.matches('.conn-deptpick')) void placeConnection(ref, dept);
    else if (b.matches('.conn-unplace')) {
      const g = connectorData.grants.find((x) => x.connectionRef === ref && x.deptId === dept);
      if (g) void removePlacement(g.connectionRef, g.deptId);
    } else if (b.matches('.conn-activate')) {
      const found = entry();
      if (found) activate(found);
    } else if (b.matches('.conn-delegate')) {
      const found = entry();
      if (found && manager()) openDelegatePicker(found);
    }
  });
}

function activate(entry: ConnectorCatalogEntry): void {
  if (!manager() || !page.orgId) return;
  openConnectorActivation(entry, {
    orgId: page.orgId,
    getLocale: getLanguage,
    onActivated: () => void loadConnectorData(),
    onDelegate: () => openDelegatePicker(entry),
  });
}

export function openDelegatedRequest(req: ActivationRequest | undefined): void {
  if (!req) return;
  const entry = connectorData.catalogue.find((e) => e.key === req.connectorKey);
  if (!entry || !page.orgId) return;
  openConnectorActivation(entry, {
    orgId: page.orgId,
    getLocale: getLanguage,
    onActivated: () => void loadConnectorData(),
    activationRequestId: req.requestId,
    onDelegationDone: () => void refreshActivationInbox(),
  });
}

// A failed change shows the chart's toast and changes nothing else.
async function changePlacement(change: typeof placeDbGrant, ref: string, deptId: string, closeList: boolean): Promise<void> {
  if (!ref || !manager()) return;
  const ws = page.orgId;
  const workspace = workspaceScope();
  const r = await change(ref, deptId);
  if (workspace.signal.aborted) return;
  if (!r.ok) {
    chartLinks.showDeptToast(translate('deptSubtreeReadFailed'));
    return;
  }
  if (closeList) connectorData.expanded = '';
  await reloadGrants(ws);
}

export const placeConnection = (ref: string, deptId: string) => changePlacement(placeDbGrant, ref, deptId, true);
export const removePlacement = (ref: string, deptId: string) => changePlacement(removeDbGrant, ref, deptId, false);

// One card over a backdrop in the body; Escape, the backdrop and `close` end it.
function openCard(classes: string, label: string): { card: HTMLElement; close: () => void; refocus: () => void } {
  const o = openOverlay({ scope: workspaceScope(), className: 'approval-backdrop ' + classes, backdropClick: true });
  const card = document.createElement('div');
  card.className = 'approval-card';
  card.setAttribute('role', 'dialog');
  card.setAttribute('aria-label', label);
  o.el.appendChild(card);
  // The card's content comes after this returns: focus moves in on the first key.
  o.holdKeys();
  o.reveal();
  return { card, close: () => o.close(), refocus: () => o.keys?.refocus() };
}

let closeRemoval: (() => void) | null = null;

export function confirmRemovePlacement(label: string, grant: DbGrant): void {
  closeRemoval?.();
  const { card, close } = openCard('connrm-backdrop', translate('connUnplace'));
  closeRemoval = () => {
    close();
    closeRemoval = null;
  };
  patch(
    card,
    `<div class="approval-title">${t('connUnplace')}</div><div class="approval-body">${t('connRemoveConfirm', { name: label })}</div><div class="approval-actions"><button class="approval-btn approval-btn-reject connrm-cancel">${t('obEditCancel')}</button><button class="approval-btn approval-btn-danger connrm-go">${t('connUnplace')}</button></div>`,
  );
  // Focus starts on Cancel: an Enter right after the click removes nothing.
  const cancel = card.querySelector<HTMLElement>('.connrm-cancel');
  if (cancel) focusVisibly(cancel);
  cancel?.addEventListener('click', () => closeRemoval?.());
  card.querySelector('.connrm-go')?.addEventListener('click', () => {
    closeRemoval?.();
    void removePlacement(grant.connectionRef, grant.deptId);
  });
}

let closePicker: (() => void) | null = null;

export function openDelegatePicker(entry: ConnectorCatalogEntry): void {
  closePicker?.();
  const at = dialogTexts(getLanguage());
  const { card, close, refocus } = openCard('delegpick-backdrop', at.delegatePickTitle);
  closePicker = () => {
    close();
    closePicker = null;
  };
  let members: ActivationMember[] | null = null;
  let sending = false;
  let outcome = '';
  // Heard on the card, once: a redraw keeps the rows' nodes.
  card.addEventListener('click', (e) => {
    const b = e.target instanceof Element ? e.target.closest<HTMLElement>('button') : null;
    if (b?.matches('.delegpick-cancel')) closePicker?.();
    else if (b?.matches('[data-member]')) void choose(members?.[Number(b.dataset.member)]);
  });
  const render = () => {
    let list: string;
    if (members === null) list = `<div class="conn-note">${escapeHtml(at.statusChecking)}</div>`;
    else if (!members.length) list = `<div class="conn-note">${escapeHtml(at.delegateNoMembers)}</div>`;
    else {
      list = members
        .map((m, i) => {
          const name = m.name || m.email || m.userId;
          const sub = m.name && m.email ? `<span class="conn-dept">${escapeHtml(m.email)}</span>` : '';
          return `<button class="conn-row delegpick-member" data-member="${i}"${sending ? ' aria-disabled="true"' : ''}><span class="conn-name">${escapeHtml(name)}${sub}</span><span class="conn-dept">${escapeHtml(m.role ?? '')}</span></button>`;
        })
        .join('');
    }
    patch(
      card,
      `<div class="approval-title">${escapeHtml(at.delegatePickTitle)}</div><div class="approval-body">${escapeHtml(at.delegatePickBody)}</div><div class="delegpick-list">${list}</div><div class="delegpick-outcome">${outcome}</div><div class="approval-actions"><button class="approval-btn approval-btn-reject delegpick-cancel">${escapeHtml(at.cancel)}</button></div>`,
    );
    // While sending, the rows are disabled for the pointer and the keys but
    // keep the focus: a disabled button would hand it on, and a second
    // Enter would act on another member.
    refocus();
  };
  const choose = async (m: ActivationMember | undefined) => {
    if (!m || sending) return;
    sending = true;
    render();
    const r = await delegateActivation(entry.key, m.userId);
    sending = false;
    if (r.ok) {
      outcome = `<span class="connact-msg ok">${escapeHtml(at.delegateSent)}</span>`;
      void refreshActivationInbox();
    } else {
      outcome = `<span class="connact-msg err">${escapeHtml(fillText(at.delegateFail, { error: r.error }))}</span>`;
    }
    render();
  };
  render();
  void listActivationMembers().then((list) => {
    members = list;
    render();
  });
}

export function resetPalette(): void {
  closeConnectorPalette();
  closePicker?.();
  closeRemoval?.();
}
