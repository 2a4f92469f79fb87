import { beforeEach, describe, expect, it, vi } from 'vitest';

const invoke = vi.fn();
vi.mock('./bridge', () => ({
  invokeCommand: (...a: unknown[]) => invoke(...a),
  invokeHostFacility: (group: string, cmd: string, args?: unknown) => invoke(`${group}|${cmd}`, args),
}));

const i18n = await import('./i18n');
const { uiTexts } = await import('./texts');
const { ko } = await import('./texts/ko');
const {
  adoptWorkspaceLocale,
  applyLanguage,
  chooseLanguage,
  configureLanguage,
  getLanguage,
  initialLanguage,
  normalizeLanguage,
  relabelDocument,
  supportedLanguages,
  translate,
} = i18n;

const PLACEHOLDER = /\{[a-z]+\}/gi;

beforeEach(() => {
  localStorage.clear();
  invoke.mockReset().mockResolvedValue(null);
  applyLanguage('ko');
  localStorage.clear();
  invoke.mockClear();
});

describe('text table', () => {
  const keys = Object.keys(ko);

  it('has the nine languages in order, each a table of its own', () => {
    expect(supportedLanguages).toEqual(['ko', 'en', 'ja', 'zh-tw', 'zh-cn', 'vi', 'th', 'id', 'ms']);
    expect(Object.keys(uiTexts)).toEqual([...supportedLanguages]);
    expect(keys.length).toBeGreaterThan(0);
  });

  it.each(supportedLanguages)('%s holds every key, non-empty, with the same placeholders as ko', (lang) => {
    const table = uiTexts[lang] as Record<string, string>;
    expect(Object.keys(table).sort()).toEqual([...keys].sort());
    for (const k of keys) {
      expect(table[k], `${lang}.${k}`).toBeTruthy();
      expect((table[k].match(PLACEHOLDER) ?? []).sort(), `${lang}.${k}`).toEqual(
        ((ko as Record<string, string>)[k].match(PLACEHOLDER) ?? []).sort(),
      );
    }
  });

  it('no released language copies Korean text where it should be translated', () => {
    const hangul = /[\uac00-\ud7a3]/;
    for (const lang of supportedLanguages.filter((l) => l !== 'ko')) {
      for (const [k, v] of Object.entries(uiTexts[lang])) expect(hangul.test(v!), `${lang}.${k}`).toBe(false);
    }
  });
});

describe('normalizeLanguage', () => {
  it.each([
    ['', 'ko'],
    [null, 'ko'],
    [undefined, 'ko'],
    ['en-US', 'en'],
    [' EN ', 'en'],
    ['ms_MY', 'ms'],
    ['ja-JP', 'ja'],
    ['th', 'th'],
    ['zh-Hant', 'zh-tw'],
    ['zh_HK', 'zh-tw'],
    ['zh-Hant-TW', 'zh-tw'],
    ['zh-MO', 'zh-tw'],
    ['ZH-TW', 'zh-tw'],
    ['zh', 'zh-cn'],
    ['zh-SG', 'zh-cn'],
    ['zh-Hans', 'zh-cn'],
    ['zh-twx', 'zh-cn'],
    ['pt-BR', 'ko'],
    ['id-ID', 'id'],
    ['vi-VN', 'vi'],
  ])('%j gives %s', (tag, code) => {
    expect(normalizeLanguage(tag)).toBe(code);
  });
});

describe('initialLanguage', () => {
  it.each([
    ['ja', 'en-US', 'ja'],
    ['zh-tw', 'en-US', 'zh-tw'],
    ['EN', 'vi-VN', 'vi'], // stored value must match a code exactly
    ['zh-TW', 'th-TH', 'th'],
    [null, 'zh-Hant-HK', 'zh-tw'],
    [null, 'fr-FR', 'ko'],
  ])('tw_lang=%j, web view %s gives %s', (stored, preferred, code) => {
    if (stored !== null) localStorage.setItem('tw_lang', stored);
    expect(initialLanguage(preferred)).toBe(code);
  });
});

describe('translate', () => {
  it('replaces named placeholders in the active language', () => {
    applyLanguage('en');
    expect(translate('convoDeleteConfirm', { name: 'A' })).toBe("Delete 'A'? This can't be undone.");
    expect(translate('appVersion', { p: 'linux', v: '0.1.73' })).toBe('chatapp-linux v0.1.73');
  });

  it('replaces only the first occurrence and leaves unknown placeholders', async () => {
    const en = uiTexts.en as Record<string, string>;
    const saved = en.askAnything;
    en.askAnything = '{name} and {name} ask {other}';
    applyLanguage('en');
    expect(translate('askAnything', { name: 'X' })).toBe('X and {name} ask {other}');
    en.askAnything = saved;
  });

  it('keeps replacement patterns in values literal', () => {
    applyLanguage('en');
    expect(translate('convoDeleteConfirm', { name: "$& $' $1" })).toBe("Delete '$& $' $1'? This can't be undone.");
  });

  it('falls back to the Korean text when the active language lacks the key', () => {
    const ja = uiTexts.ja as Record<string, string>;
    const saved = ja.noChats;
    delete ja.noChats;
    applyLanguage('ja');
    expect(translate('noChats')).toBe('아직 대화가 없어요.');
    ja.noChats = saved;
  });
});

describe('applying a language', () => {
  it('sets the root language, tw_lang and the window title through the host', () => {
    applyLanguage('ja');
    expect(getLanguage()).toBe('ja');
    expect(document.documentElement.lang).toBe('ja');
    expect(localStorage.getItem('tw_lang')).toBe('ja');
    expect(invoke).toHaveBeenCalledWith('window|set_title', { title: 'ORNAVE' });
  });

  it('ignores a refused title call', async () => {
    invoke.mockRejectedValue('window.set_title not allowed');
    expect(() => applyLanguage('en')).not.toThrow();
    await Promise.resolve();
  });

  it('chooseLanguage relabels every marked element and the empty-chat description', () => {
    document.body.innerHTML = `
      <button data-i18n="loginGoogle">x</button>
      <textarea data-i18n-ph="messagePlaceholder"></textarea>
      <button data-i18n-title="sendTitle"></button>
      <button id="named" aria-label="보내기" data-i18n-title="sendTitle">↑</button>
      <div id="list" role="group" aria-label="대화 목록" data-i18n-label="convosLabel"></div>
      <div id="empty"><p class="empty-desc" data-i18n-ws="askAnything"></p></div>
      <div id="agentempty"><p class="empty-desc" data-i18n-ws="agentSetupDesc"></p></div>`;
    const rebuildViews = vi.fn();
    configureLanguage({ getWorkspaceName: () => 'Acme', rebuildViews });
    chooseLanguage('vi');
    expect(document.querySelector('[data-i18n]')!.textContent).toBe('Tiếp tục với Google');
    expect(document.querySelector('textarea')!.getAttribute('placeholder')).toBe('Nhắn cho trợ lý AI…');
    expect(document.querySelector('[data-i18n-title]')!.getAttribute('title')).toBe('Gửi');
    // An icon-only button's name follows its tooltip; one without a name gets none.
    expect(document.getElementById('named')!.getAttribute('aria-label')).toBe('Gửi');
    expect(document.querySelector('[data-i18n-title]')!.hasAttribute('aria-label')).toBe(false);
    // A list's name, which has no text of its own.
    expect(document.getElementById('list')!.getAttribute('aria-label')).toBe('Danh sách trò chuyện');
    expect(document.querySelector('.empty-desc')!.textContent).toBe('Hỏi trợ lý AI của Acme bất cứ điều gì.');
    expect(document.querySelector('#agentempty .empty-desc')!.textContent).toBe(translate('agentSetupDesc', { name: 'Acme' }));
    expect(invoke).toHaveBeenCalledWith('window|set_title', { title: 'ORNAVE' });
    expect(rebuildViews).toHaveBeenCalledOnce();

    chooseLanguage('vi'); // same language: nothing to do
    expect(rebuildViews).toHaveBeenCalledOnce();
  });

  it.each([
    ['ja-JP', true, 'ja', true],
    ['ja-JP', false, 'ja', false],
    ['', true, 'en', false],
    [null, true, 'en', false],
    ['en-GB', true, 'en', false],
  ])('adoptWorkspaceLocale(%j, relabel=%s) leaves %s active', (locale, relabelFlag, want, relabelled) => {
    applyLanguage('en');
    const rebuildViews = vi.fn();
    configureLanguage({ getWorkspaceLocale: () => locale, rebuildViews });
    adoptWorkspaceLocale(relabelFlag);
    expect(getLanguage()).toBe(want);
    expect(rebuildViews).toHaveBeenCalledTimes(relabelled ? 1 : 0);
  });

  it('relabelDocument alone keeps the language', () => {
    applyLanguage('th');
    relabelDocument();
    expect(getLanguage()).toBe('th');
  });
});
