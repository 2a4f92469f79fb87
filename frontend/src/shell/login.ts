// The two sign-in screens drawn into #app: the provider buttons (Apple,
// Google, e-mail) and the e-mail and password form. A successful command's
// answer goes to startSession; the main socket's first opening then replaces
// the screen with the main window.

import { invokeCommand } from '../core/bridge';
import { listenOnce, patch } from '../core/patch';
import { serviceCommand } from '../core/serviceAccess';
import { getLanguage, translate } from '../core/i18n';
import { escapeHtml } from '../core/text';
import type { TextKey } from '../core/texts';
import type { Scope } from '../core/lifecycle';
import { keyName } from '../core/keys';
import { signInEvents } from './events';
import { removeLayoutKeys } from './layout';
import { serviceOrigin } from './origins';
import { openExternalQuiet, startSession, type LoginResult } from './session';

const APPLE_LOGO =
  '<svg viewBox="0 0 24 24" width="18" height="18" fill="currentColor" aria-hidden="true"><path d="M16.4 12.6c0-2.4 2-3.6 2.1-3.7-1.1-1.7-2.9-1.9-3.5-1.9-1.5-.2-2.9.9-3.7.9-.8 0-1.9-.9-3.2-.8-1.6 0-3.1 1-4 2.4-1.7 3-.4 7.4 1.2 9.8.8 1.2 1.8 2.5 3 2.4 1.2 0 1.7-.8 3.1-.8s1.9.8 3.2.8c1.3 0 2.2-1.2 3-2.4.9-1.4 1.3-2.7 1.3-2.8 0 0-2.5-1-2.5-3.9zM14 5.4c.7-.8 1.1-1.9 1-3-1 0-2.1.7-2.8 1.5-.6.7-1.2 1.8-1 2.9 1 .1 2.1-.6 2.8-1.4z"/></svg>';
const GOOGLE_LOGO =
  '<svg viewBox="0 0 24 24" width="18" height="18" aria-hidden="true"><path fill="#4285F4" d="M23 12.3c0-.8-.1-1.6-.2-2.3H12v4.4h6.2c-.3 1.4-1.1 2.6-2.3 3.4v2.8h3.7c2.2-2 3.4-5 3.4-8.3z"/><path fill="#34A853" d="M12 23.5c3.1 0 5.7-1 7.6-2.8l-3.7-2.8c-1 .7-2.4 1.1-3.9 1.1-3 0-5.5-2-6.4-4.7H1.8v2.9c1.9 3.8 5.8 6.3 10.2 6.3z"/><path fill="#FBBC05" d="M5.6 14.3c-.2-.7-.4-1.5-.4-2.3s.1-1.6.4-2.3V6.8H1.8C1 8.4.5 10.1.5 12s.5 3.6 1.3 5.2l3.8-2.9z"/><path fill="#EA4335" d="M12 5c1.7 0 3.2.6 4.4 1.7l3.3-3.3C17.7 1.6 15.1.5 12 .5 7.6.5 3.7 3 1.8 6.8l3.8 2.9C6.5 7 9 5 12 5z"/></svg>';

const t = (k: TextKey) => escapeHtml(translate(k));

function brand(): string {
  // The style sheet sizes the word mark itself as the brand block.
  return `<img class="brand" src="/logo-ornave.svg" alt="${t('chat_title')}">`;
}

function root(): HTMLElement | null {
  return document.getElementById('app');
}

// Draws a sign-in screen into the root. The two screens patch each other in
// place; another view there (the main window) goes first, so that none of
// its nodes, with its listeners, becomes one of theirs.
function drawScreen(app: HTMLElement, markup: string): void {
  if (!app.querySelector(':scope > .login')) app.replaceChildren();
  patch(app, markup);
}

// A screen drawn again keeps its nodes: each control gets its listener once.
function on(id: string, type: 'click' | 'keydown', fn: (e: Event) => void): void {
  listenOnce(document.getElementById(id), type, fn);
}

export function showSignInMessage(text: string): void {
  const msg = document.getElementById('msg');
  if (msg && document.querySelector('#app .login')) msg.textContent = text;
}

/** An error as a sign-in message shows it: a rejection text unchanged, a
 *  thrown error as its name, ": " and its message. */
export function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.name + ': ' + e.message;
  return String(e);
}

function providerButton(id: 'apple' | 'google', command: string, failureText: (err: string) => string): void {
  on(id, 'click', async (e) => {
    const btn = e.currentTarget as HTMLButtonElement;
    const former = btn.innerHTML;
    btn.disabled = true;
    btn.textContent = translate('loginBrowserOngoing');
    showSignInMessage('');
    try {
      const result = await invokeCommand<LoginResult>(command);
      await startSession(result);
    } catch (e) {
      btn.disabled = false;
      patch(btn, former);
      showSignInMessage(failureText(errorText(e)));
    }
  });
}

export function signInWithApple(): void {
  document.getElementById('apple')?.click();
}
export function signInWithGoogle(): void {
  document.getElementById('google')?.click();
}

/** The sign-in screen; `message` goes into its message line. */
export function showLogin(message = ''): void {
  const app = root();
  if (!app) return;
  removeLayoutKeys();
  drawScreen(
    app,
    `<div class="login">${brand()}<div class="actions">` +
      `<button id="apple" class="oauth oauth-apple">${APPLE_LOGO}<span data-i18n="loginApple">${t('loginApple')}</span></button>` +
      `<button id="google" class="oauth oauth-google">${GOOGLE_LOGO}<span data-i18n="loginGoogle">${t('loginGoogle')}</span></button>` +
      `<button id="email-login" class="oauth oauth-email" data-i18n="loginEmail">${t('loginEmail')}</button>` +
      `<p class="terms" data-i18n="loginTerms">${t('loginTerms')}</p>` +
      `<div id="msg" class="msg-line"></div></div></div>`,
  );
  providerButton('apple', 'apple_login', (err) =>
    err.includes('apple_not_configured') ? translate('appleSoon') : translate('errAppleLogin') + ' (' + err + ')',
  );
  providerButton('google', 'google_login', (err) => translate('errGoogleLogin') + ' (' + err + ')');
  on('email-login', 'click', () => showEmailLogin());
  if (message) showSignInMessage(message);
}

/** The service's sign-in page in the default browser, with the typed address. */
export function webLoginUrl(signup: boolean, emailField: string): string {
  let url = serviceOrigin() + '/' + getLanguage() + (signup ? '/login?mode=signup' : '/login');
  const email = emailField.trim();
  if (email.includes('@')) url += (signup ? '&' : '?') + 'email=' + encodeURIComponent(email);
  return url;
}

export function showEmailLogin(): void {
  const app = root();
  if (!app) return;
  drawScreen(
    app,
    `<div class="login">${brand()}<div class="actions">` +
      `<input id="em-input" class="email-input" type="email" autocomplete="email" placeholder="${t('emailPlaceholder')}" data-i18n-ph="emailPlaceholder">` +
      `<input id="pw-input" class="email-input" type="password" autocomplete="current-password" placeholder="${t('pwPlaceholder')}" data-i18n-ph="pwPlaceholder">` +
      `<button id="pw-go" class="oauth oauth-email" data-i18n="pwLogin">${t('pwLogin')}</button>` +
      `<button id="su-web" class="login-link" data-i18n="signupLink">${t('signupLink')}</button>` +
      `<button id="pw-web" class="login-link" data-i18n="pwForgot">${t('pwForgot')}</button>` +
      `<button id="em-back" class="login-link" data-i18n="backToLogin">${t('backToLogin')}</button>` +
      `<div id="msg" class="msg-line"></div></div></div>`,
  );
  const em = document.getElementById('em-input') as HTMLInputElement;
  const pw = document.getElementById('pw-input') as HTMLInputElement;
  const go = document.getElementById('pw-go') as HTMLButtonElement;
  em.focus();
  const submit = async () => {
    // Enter in the password field reaches here too: one sign-in at a time.
    if (go.disabled) return;
    const email = em.value.trim();
    const password = pw.value;
    if (!email.includes('@')) return showSignInMessage(translate('emailPlaceholder'));
    if (!password) return showSignInMessage(translate('pwPlaceholder'));
    go.disabled = true;
    try {
      const result = await serviceCommand<LoginResult>('password_login', { email, password });
      pw.value = '';
      await startSession(result);
    } catch (e) {
      go.disabled = false;
      showSignInMessage(translate(errorText(e).includes('no_account') ? 'errNoAccount' : 'errPwBad'));
    }
  };
  on('em-input', 'keydown', (e) => {
    if (keyName(e as KeyboardEvent) === 'Enter') pw.focus();
  });
  on('pw-input', 'keydown', (e) => {
    if (keyName(e as KeyboardEvent) === 'Enter') void submit();
  });
  on('pw-go', 'click', () => void submit());
  on('em-back', 'click', () => showLogin());
  on('su-web', 'click', () => openExternalQuiet(webLoginUrl(true, em.value)));
  on('pw-web', 'click', () => openExternalQuiet(webLoginUrl(false, em.value)));
}

/** Answers the shell's requests for the sign-in screen and its message. */
export function installLogin(scope: Scope): void {
  scope.add(signInEvents.showLogin.event((message) => showLogin(message)));
  scope.add(signInEvents.message.event(showSignInMessage));
}
