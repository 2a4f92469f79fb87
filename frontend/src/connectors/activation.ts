// The activation dialog: takes one catalogue connector from inactive to
// connected through the organisation's PC launcher. It checks the launcher,
// lets it scan for database systems, collects the values in the set-up chat,
// opens a credential session, pins the launcher's identity on first use
// (safety number), seals the values in the page and delivers them, then
// offers the company DB / company code the launcher finds. Credentials never
// leave the page in the clear.
//
//   openConnectorActivation(entry, { orgId, getLocale, onActivated, onDelegate });

import { getLanguage, translate } from '../core/i18n';
import { openOverlay, type Overlay } from '../core/overlay';
import { patch } from '../core/patch';
import { readStorage, writeStorage } from '../core/storage';
import { escapeHtml } from '../core/text';
import { workspaceScope } from '../shell/scopes';
import {
  deliverCredential,
  discoverSystems,
  getLauncherStatus,
  introspectConnection,
  isSuccess,
  openCredentialSession,
  type ConnectorCatalogEntry,
  type ConnectorReply,
} from './connectorApi';
import {
  blank,
  connectionRefFor,
  engineOf,
  fieldRole,
  forgetSecrets,
  hasRoleField,
  isExemptField,
  launcherState,
  lastSeenMillis,
  messageLine,
  newChatState,
  parseDevices,
  pickDefaultDevice,
  sealedPayload,
  type ActivationOptions,
  type DialogState,
} from './dialogState';
import {
  computeSafetyNumber,
  jwkThumbprint,
  launcherPinKey,
  offerTranscript,
  sealCredentials,
  verifyOfferSignature,
  type OfferFields,
} from './sealing';
import { askNextField, formDrawn, listenToForm, renderForm, showValue, startSearching, stopChat, stopSearching } from './setupChat';
import { dialogTexts, fillText, statusTexts, translateFieldLabel } from './texts';

export const RECHECK_MS = 10_000;
const FADE_MS = 180;
const DISCOVERABLE = ['mssql', 'postgres', 'mysql', 'oracle'];

let current: DialogState | null = null;
let overlay: Overlay | null = null;
let backdrop: HTMLElement | null = null;

/** The open dialog, for the set-up chat's progress line and for tests. */
export function currentActivation(): DialogState | null {
  return current;
}

export function openConnectorActivation(entry: ConnectorCatalogEntry, opts: ActivationOptions): void {
  // A main-window re-render takes the backdrop with it: that dialog is gone.
  if (current && !backdrop?.isConnected) closeActivation();
  if (current) return;
  const locale = opts.getLocale?.() ?? getLanguage();
  const d: DialogState = {
    entry,
    opts,
    texts: dialogTexts(locale),
    status: statusTexts(locale),
    locale,
    state: 'gate',
    devices: null,
    deviceId: '',
    values: {},
    autoFilled: new Set(),
    busy: false,
    message: null,
    messageOk: false,
    oobScreen: null,
    oobChecked: false,
    discovery: null,
    choices: null,
    chosen: { db: '', com: '' },
    pendingOffer: null,
    recheckTimer: null,
    attempt: 0,
    closed: false,
    chat: newChatState(),
    render: () => render(d),
    startActivation: (finalize) => startActivation(d, finalize),
  };
  current = d;
  const o = openOverlay({
    scope: workspaceScope(),
    className: 'conn-backdrop connact-backdrop ca-backdrop',
    parent: document.getElementById('app'),
    backdropClick: closeActivation,
    fadeMs: FADE_MS,
  });
  overlay = o;
  backdrop = o.el;
  // The workspace's end stops the dialog and forgets what was typed into it.
  o.scope.onDispose(() => {
    if (overlay === o) closeActivation();
  });
  listenToDialog(d, o);
  render(d);
  // Opened from the palette, it is one piece with it: Escape closes both.
  const palette = document.querySelector<HTMLElement>('.conn-backdrop:not(.connact-backdrop)') ?? undefined;
  o.holdKeys({ onEscape: closeActivation, pairedWith: palette });
  o.reveal();
  void checkLauncher(d);
}

export function closeActivation(): void {
  const d = current;
  if (!d) return;
  d.closed = true;
  d.attempt++;
  d.recheckTimer?.dispose();
  d.recheckTimer = null;
  stopChat(d);
  forgetSecrets(d);
  d.values = {};
  current = null;
  const o = overlay;
  overlay = null;
  backdrop = null;
  o?.close();
}

const live = (d: DialogState) => !d.closed && current === d;
const delegated = (d: DialogState) => d.opts.activationRequestId || undefined;

export async function checkLauncher(d: DialogState): Promise<void> {
  const r = await getLauncherStatus(delegated(d) ? { connectorId: d.entry.key, activationRequestId: delegated(d) } : {});
  if (!live(d)) return;
  d.devices = parseDevices(r.body);
  if (!d.devices.some((x) => x.deviceId === d.deviceId)) d.deviceId = pickDefaultDevice(d.devices);
  const ls = launcherState(d.devices);
  if (d.state === 'gate' && ls === 'ready') {
    d.state = 'form';
    render(d);
    void runDiscovery(d);
  } else {
    render(d);
  }
  if (ls === 'offline' && !d.recheckTimer) {
    d.recheckTimer = overlay?.scope.interval(() => void checkLauncher(d), RECHECK_MS) ?? null;
  } else if (ls !== 'offline' && d.recheckTimer) {
    d.recheckTimer.dispose();
    d.recheckTimer = null;
  }
}

function discoveryEngine(entry: ConnectorCatalogEntry): string {
  return (entry.engine || entry.adapterKey || '').toLowerCase();
}

export async function runDiscovery(d: DialogState): Promise<void> {
  const mode = typeof d.entry.discover?.mode === 'string' ? (d.entry.discover.mode as string) : 'auto';
  const engine = discoveryEngine(d.entry);
  const allowed = hasRoleField(d.entry, 'host') && (DISCOVERABLE.includes(engine) || mode === 'auto') && !!d.deviceId;
  if (!allowed) {
    d.discovery = null;
    askNextField(d);
    return;
  }
  d.discovery = { busy: true, evidence: [], found: 0 };
  d.autoFilled.clear();
  startSearching(d);
  const r = await discoverSystems(d.entry.key, d.deviceId, delegated(d));
  if (!live(d) || d.state !== 'form') {
    stopSearching(d);
    return;
  }
  const candidates = (Array.isArray(r.body.candidates) ? r.body.candidates : []).filter(
    (c): c is Record<string, unknown> => typeof c === 'object' && c !== null,
  );
  const pick = candidates.find((c) => String(c.engine ?? '').toLowerCase() === engine) ?? candidates[0];
  if (pick) {
    for (const f of d.entry.fields ?? []) {
      // A value the user emptied in the values row is theirs to type.
      if (f.secret || !blank(d.values[f.name]) || d.chat.editedValues.has(f.name)) continue;
      const role = fieldRole(f.name);
      const v = role === 'host' ? pick.host : role === 'port' ? pick.port : undefined;
      if (v === undefined || v === null || v === '') continue;
      d.values[f.name] = String(v);
      d.autoFilled.add(f.name);
      showValue(d, f.name);
    }
  }
  const evidence: string[] = [];
  for (const c of candidates) if (Array.isArray(c.evidence)) for (const e of c.evidence) evidence.push(String(e));
  d.discovery = { busy: false, evidence, found: candidates.length };
  stopSearching(d);
  render(d);
  askNextField(d);
}

/** Shows a message in the error style; outside gate and form this ends in the result. */
export function showActivationMessage(d: DialogState, text: string): void {
  d.message = text;
  d.messageOk = false;
  d.busy = false;
  if (d.state !== 'gate' && d.state !== 'form') d.state = 'result';
  render(d);
}

function launcherRefusal(d: DialogState): string | null {
  const t = d.texts;
  switch (launcherState(d.devices)) {
    case 'none':
      return t.noBindingTitle;
    case 'offline':
      return t.offlineTitle;
    case 'outdated':
      return t.outdatedTitle;
    case 'loading':
      return t.statusChecking;
    default:
      return null;
  }
}

const errorOf = (r: ConnectorReply) =>
  r.body.error === undefined || r.body.error === null || r.body.error === '' ? String(r.status) : String(r.body.error);

export async function startActivation(d: DialogState, finalize: boolean): Promise<void> {
  if ((d.entry.status ?? 'active') !== 'active') return showActivationMessage(d, d.status.preparing);
  const missing = (d.entry.fields ?? []).filter((f) => f.required && !isExemptField(f) && blank(d.values[f.name]));
  if (missing.length) {
    const fields = missing.map((f) => translateFieldLabel(f.label, d.locale)).join(', ');
    return showActivationMessage(d, fillText(d.status.required, { fields }));
  }
  const refusal = launcherRefusal(d);
  if (refusal) return showActivationMessage(d, refusal);
  const deviceId = d.deviceId || pickDefaultDevice(d.devices ?? []);
  if (!deviceId) return showActivationMessage(d, d.texts.noBindingTitle);
  d.deviceId = deviceId;
  const dev = (d.devices ?? []).find((x) => x.deviceId === deviceId);
  if (!dev || !dev.online) return showActivationMessage(d, d.texts.offlineTitle);
  if (dev.minVersionOk === false) return showActivationMessage(d, d.texts.outdatedTitle);

  const connectionRef = d.pendingOffer?.connectionRef ?? connectionRefFor(d.entry.key, d.values.alias, Date.now());
  const engine = engineOf(d.entry);
  const attempt = ++d.attempt;
  const stale = () => !live(d) || d.attempt !== attempt;
  d.busy = true;
  d.message = null;
  d.state = 'session';
  render(d);

  const r = await openCredentialSession(d.entry.key, deviceId, delegated(d));
  if (stale()) return;
  if (!isSuccess(r.status)) return sessionFailure(d, r);
  const o = r.body;
  const need = ['bindingJwk', 'kemJwk', 'requestId', 'launcherNonce', 'sigB64Url', 'exp'];
  if (need.some((k) => o[k] === undefined || o[k] === null || o[k] === '')) {
    return showActivationMessage(d, fillText(d.texts.errSession, { error: 'bad_offer' }));
  }
  let bindingFpr: string;
  let kemFpr: string;
  try {
    bindingFpr = await jwkThumbprint(o.bindingJwk as Record<string, unknown>);
    kemFpr = await jwkThumbprint(o.kemJwk as Record<string, unknown>);
  } catch {
    if (stale()) return;
    return showActivationMessage(d, fillText(d.texts.errSession, { error: 'bad_jwk' }));
  }
  const offerFields: OfferFields = {
    orgId: d.opts.orgId,
    deviceId,
    connectorId: d.entry.key,
    requestId: String(o.requestId),
    launcherNonceB64url: String(o.launcherNonce),
    bindingFpr,
    kemJwkThumbprint: kemFpr,
    exp: String(o.exp),
  };
  d.pendingOffer = {
    requestId: String(o.requestId),
    kemJwk: o.kemJwk as Record<string, unknown>,
    bindingJwk: o.bindingJwk as Record<string, unknown>,
    sigB64Url: String(o.sigB64Url),
    offerFields,
    connectionRef,
    engine,
    finalize,
  };
  const pin = readStorage(launcherPinKey(d.opts.orgId, deviceId));
  const safetyNumber = await computeSafetyNumber(bindingFpr);
  if (stale()) return;
  if (pin === bindingFpr) return sealAndDeliver(d);
  d.busy = false;
  if (pin) {
    forgetSecrets(d);
    d.state = 'oob';
    d.oobScreen = { mode: 'mismatch', safetyNumber };
  } else {
    d.state = 'oob';
    d.oobScreen = { mode: 'first-use', safetyNumber };
    d.oobChecked = false;
  }
  render(d);
}

function sessionFailure(d: DialogState, r: ConnectorReply): void {
  const err = errorOf(r);
  const t = d.texts;
  if (err === 'launcher_offline') {
    showActivationMessage(d, t.offlineTitle);
    void checkLauncher(d);
  } else if (err === 'no_binding') {
    showActivationMessage(d, t.noBindingTitle);
    void checkLauncher(d);
  } else if (err === 'launcher_outdated') {
    showActivationMessage(d, fillText(t.outdatedBody, { minVersion: String(r.body.minVersion ?? '') }));
  } else if (r.status === 504 || err === 'relay_timeout') {
    showActivationMessage(d, t.errTimeout);
  } else {
    showActivationMessage(d, fillText(t.errSession, { error: err }));
  }
}

function deliveryFailure(d: DialogState, r: ConnectorReply): void {
  const err = errorOf(r);
  const t = d.texts;
  if (r.status === 504 || err === 'relay_timeout') showActivationMessage(d, t.errTimeout);
  else if (err === 'session_expired' || err === 'NONCE_EXPIRED') showActivationMessage(d, t.errExpired);
  else if (err === 'session_invalid' || err === 'NONCE_REPLAY') showActivationMessage(d, t.errReplay);
  else if (err === 'DECRYPT_FAIL') showActivationMessage(d, t.errDecrypt);
  else if (err === 'launcher_offline') {
    showActivationMessage(d, t.offlineTitle);
    void checkLauncher(d);
  } else showActivationMessage(d, fillText(t.errSession, { error: err }));
}

export function confirmSafetyNumber(d: DialogState): void {
  const offer = d.pendingOffer;
  if (!offer || !d.oobChecked) return;
  writeStorage(launcherPinKey(d.opts.orgId, offer.offerFields.deviceId), offer.offerFields.bindingFpr);
  d.oobChecked = false;
  void sealAndDeliver(d);
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

export async function sealAndDeliver(d: DialogState): Promise<void> {
  const offer = d.pendingOffer;
  if (!offer) return;
  const attempt = d.attempt;
  const stale = () => !live(d) || d.attempt !== attempt;
  d.oobScreen = null;
  d.busy = true;
  d.state = 'sealing';
  d.message = null;
  render(d);
  let verified = false;
  try {
    verified = await verifyOfferSignature(offer.bindingJwk, offerTranscript(offer.offerFields), offer.sigB64Url);
  } catch {
    verified = false;
  }
  if (stale()) return;
  if (!verified) {
    forgetSecrets(d);
    return showActivationMessage(d, d.texts.errVerify);
  }
  if (nowSeconds() > Number(offer.offerFields.exp)) {
    forgetSecrets(d);
    return showActivationMessage(d, d.texts.errExpired);
  }
  try {
    const sealed = await sealCredentials(offer.kemJwk, offer.offerFields, sealedPayload(d, offer.connectionRef, offer.engine));
    if (stale()) return;
    d.state = 'delivering';
    render(d);
    const body: Record<string, unknown> = { requestId: offer.requestId, ...sealed };
    const withChoice = hasRoleField(d.entry, 'database') || hasRoleField(d.entry, 'company');
    if (delegated(d)) {
      body.connectorId = d.entry.key;
      body.activationRequestId = delegated(d);
      if (offer.finalize || !withChoice) body.activationComplete = true;
    }
    const r = await deliverCredential(body);
    if (stale()) return;
    if (!isSuccess(r.status)) {
      forgetSecrets(d);
      return deliveryFailure(d, r);
    }
    d.opts.onActivated();
    if (r.body.connectionTest === 'pass') {
      d.message = d.texts.testPass;
      d.messageOk = true;
    } else {
      d.message = fillText(d.texts.testFail, { hint: String(r.body.errorHint ?? '') });
      d.messageOk = false;
    }
    d.busy = false;
    if (r.body.connectionTest === 'pass' && !offer.finalize) return introspectAndChoose(d);
    finish(d, body.activationComplete === true);
  } catch {
    if (stale()) return;
    forgetSecrets(d);
    showActivationMessage(d, fillText(d.texts.errSession, { error: 'network' }));
  } finally {
    if (!stale()) d.busy = false;
  }
}

/** `completed`: a delivery of this dialog told the service that the
 *  delegated request is done (only then is the delegation over). */
function finish(d: DialogState, completed: boolean): void {
  d.state = 'result';
  forgetSecrets(d);
  if (delegated(d) && completed) d.opts.onDelegationDone?.();
  render(d);
}

export async function introspectAndChoose(d: DialogState): Promise<void> {
  const hasDb = hasRoleField(d.entry, 'database');
  const hasCom = hasRoleField(d.entry, 'company');
  const offer = d.pendingOffer;
  if ((!hasDb && !hasCom) || !offer) return finish(d, !hasDb && !hasCom);
  const attempt = d.attempt;
  d.state = 'introspect';
  render(d);
  const body: Record<string, unknown> = { requestId: offer.requestId, deviceId: offer.offerFields.deviceId, connectorId: d.entry.key };
  if (delegated(d)) body.activationRequestId = delegated(d);
  const r = await introspectConnection(body);
  if (!live(d) || d.attempt !== attempt) return;
  const databases = hasDb && Array.isArray(r.body.databases) ? r.body.databases.map((x) => String(x)) : [];
  const companyCodes =
    hasCom && Array.isArray(r.body.companyCodes)
      ? r.body.companyCodes
          .map((c) =>
            typeof c === 'object' && c !== null
              ? {
                  code: String((c as Record<string, unknown>).code ?? ''),
                  name:
                    typeof (c as Record<string, unknown>).name === 'string' ? ((c as Record<string, unknown>).name as string) : undefined,
                }
              : { code: String(c) },
          )
          .filter((c) => c.code)
      : [];
  if (!databases.length && !companyCodes.length) {
    // A delegated request stays open on the service until a delivery says
    // it is complete; with nothing to choose, the values go once more as
    // they are, marked complete.
    if (delegated(d)) return startActivation(d, true);
    return finish(d, false);
  }
  d.choices = { databases, companyCodes };
  d.chosen = { db: databases.length === 1 ? databases[0] : '', com: companyCodes.length === 1 ? companyCodes[0].code : '' };
  d.state = 'choose';
  render(d);
}

export function applyChoice(d: DialogState): void {
  for (const f of d.entry.fields ?? []) {
    const role = fieldRole(f.name);
    if (role === 'database' && d.chosen.db) d.values[f.name] = d.chosen.db;
    if (role === 'company' && d.chosen.com) d.values[f.name] = d.chosen.com;
  }
  d.choices = null;
  void startActivation(d, true);
}

function cancelStep(d: DialogState): void {
  d.attempt++;
  forgetSecrets(d);
  d.state = 'form';
  d.busy = false;
  d.message = null;
  render(d);
}

// ---- screens ------------------------------------------------------------

const esc = escapeHtml;

const button = (cls: string, text: string, disabled = false) =>
  `<button class="${cls}"${disabled ? ' disabled' : ''}>${esc(text)}</button>`;

function formatLastSeen(d: DialogState): string {
  const times = (d.devices ?? []).map((x) => lastSeenMillis(x.lastSeenAt)).filter((x) => x > 0);
  if (!times.length) return '—';
  return new Date(Math.max(...times)).toLocaleString(d.locale);
}

function gateScreen(d: DialogState): string {
  const t = d.texts;
  const ls = launcherState(d.devices);
  if (ls === 'loading') return `<div class="connact-progress">${esc(t.statusChecking)}</div>`;
  let head = t.noBindingTitle;
  let note = t.noBindingBody;
  if (ls === 'offline') {
    head = t.offlineTitle;
    note = fillText(t.offlineBody, { lastSeen: formatLastSeen(d) });
  } else if (ls === 'outdated') {
    head = t.outdatedTitle;
    note = fillText(t.outdatedBody, { minVersion: (d.devices ?? []).find((x) => x.online)?.minVersion ?? '' });
  }
  return `<div class="connact-gate connact-gate-${ls}"><h3>${esc(head)}</h3><p>${esc(note)}</p>${messageLine(d)}<div class="connact-actions">${button('connact-close', t.cancel)}</div></div>`;
}

function progressScreen(d: DialogState): string {
  const t = d.texts;
  const text = { session: t.sessionStarting, sealing: t.sealing, delivering: t.delivering, introspect: t.statusChecking }[
    d.state as 'session' | 'sealing' | 'delivering' | 'introspect'
  ];
  return `<div class="connact-progress"><span class="ca-spin"></span> ${esc(text)}</div>${messageLine(d)}<div class="connact-actions">${button('connact-cancelstep', t.cancel)}</div>`;
}

function oobScreen(d: DialogState): string {
  const t = d.texts;
  const o = d.oobScreen!;
  if (o.mode === 'mismatch') {
    return `<h3 class="connact-danger">${esc(t.mismatchTitle)}</h3><p>${esc(t.mismatchBody)}</p><div class="connact-safety">${esc(o.safetyNumber)}</div><div class="connact-actions">${button('connact-close', t.cancel)}</div>`;
  }
  return `<h3>${esc(t.safetyTitle)}</h3><p>${esc(t.safetyBody)}</p><div class="connact-safety">${esc(o.safetyNumber)}</div><label class="connact-check"><input type="checkbox" class="connact-safety-ok"${d.oobChecked ? ' checked' : ''}> ${esc(t.safetyConfirm)}</label>${messageLine(d)}<div class="connact-actions">${button('connact-close', t.cancel)}${button('connact-proceed', t.safetyProceed, !d.oobChecked)}</div>`;
}

function chooseScreen(d: DialogState): string {
  const t = d.texts;
  const c = d.choices ?? { databases: [], companyCodes: [] };
  const opt = (v: string, label: string, sel: string) => `<option value="${esc(v)}"${v === sel ? ' selected' : ''}>${esc(label)}</option>`;
  const db = c.databases.length
    ? `<label>${esc(t.chooseDb)}<select class="connact-db"><option value="">—</option>${c.databases.map((x) => opt(x, x, d.chosen.db)).join('')}</select></label>`
    : '';
  const com = c.companyCodes.length
    ? `<label>${esc(t.chooseCompany)}<select class="connact-com"><option value="">—</option>${c.companyCodes
        .map((x) => opt(x.code, x.name ? `${x.name} (${x.code})` : x.code, d.chosen.com))
        .join('')}</select></label>`
    : '';
  return `<h3>${esc(t.chooseTitle)}</h3>${db}${com}${messageLine(d)}<div class="connact-actions">${button('connact-close', t.cancel)}${button('connact-apply', t.chooseApply, d.busy)}</div>`;
}

function resultScreen(d: DialogState): string {
  if (!d.messageOk) {
    return `${messageLine(d)}<div class="connact-actions">${button('connact-close', d.texts.cancel)}${button('connact-retry', d.texts.retry)}</div>`;
  }
  return `${messageLine(d)}<div class="connact-actions">${button('connact-close connact-done', translate('connActDone'))}</div>`;
}

// Back to the set-up chat after a failure: the values the page still holds
// stay, and the chat asks again for what a failure made it forget (the
// secrets).
function retryActivation(d: DialogState): void {
  d.chat.lastAsked = '';
  cancelStep(d);
  askNextField(d);
}

function screen(d: DialogState): string {
  switch (d.state) {
    case 'gate':
      return gateScreen(d);
    case 'form':
      return renderForm(d);
    case 'oob':
      return oobScreen(d);
    case 'choose':
      return chooseScreen(d);
    case 'result':
      return resultScreen(d);
    default:
      return progressScreen(d);
  }
}

// The dialog's controls are heard on its backdrop, once: a redraw patches
// the markup and keeps its nodes.
function listenToDialog(d: DialogState, o: Overlay): void {
  o.scope.listen(o.el, 'click', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (t?.closest('.connact-close')) closeActivation();
    else if (t?.closest('.connact-cancelstep')) cancelStep(d);
    else if (t?.closest('.connact-retry')) retryActivation(d);
    else if (t?.closest('.connact-proceed')) confirmSafetyNumber(d);
    else if (t?.closest('.connact-apply') && !d.busy) applyChoice(d);
  });
  o.scope.listen(o.el, 'change', (e) => {
    const t = e.target;
    if (t instanceof HTMLInputElement && t.matches('.connact-safety-ok')) {
      d.oobChecked = t.checked;
      render(d);
    } else if (t instanceof HTMLSelectElement && t.matches('.connact-db')) d.chosen.db = t.value;
    else if (t instanceof HTMLSelectElement && t.matches('.connact-com')) d.chosen.com = t.value;
  });
  listenToForm(d, o.el, o.scope);
}

export function render(d: DialogState): void {
  if (!live(d) || !backdrop) return;
  const label = esc(d.entry.label || d.entry.key);
  patch(
    backdrop,
    `<div class="ca-panel" role="dialog" aria-label="${label}" title="${label}"><div class="connact-title">${label}</div><div class="connact-body">${screen(d)}</div></div>`,
  );
  if (d.state === 'form') formDrawn(d, backdrop.firstElementChild as HTMLElement);
  overlay?.keys?.refocus();
}
