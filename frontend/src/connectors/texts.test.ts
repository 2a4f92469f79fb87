import { describe, expect, it } from 'vitest';
import {
  activationLocale,
  activationStatusTexts,
  activationTexts,
  dialogTexts,
  localizedHint,
  translateFieldLabel,
  translatePlaceholder,
} from './texts';
import { fieldLabelTexts, fieldPlaceholderTexts } from './texts/fieldTexts';

describe('connector texts', () => {
  it.each([
    ['', 'en'],
    ['zh-TW', 'zh-tw'],
    ['zh-Hant-HK', 'zh-tw'],
    ['zh-hk', 'en'],
    ['zh', 'zh-cn'],
    ['ko-KR', 'ko'],
    ['ja-JP', 'ja'],
    ['ms-MY', 'ms'],
    ['id', 'id'],
    ['fr', 'en'],
  ])('%j reads the %s table', (code, lang) => {
    expect(activationLocale(code)).toBe(lang);
  });

  it('every language has every dialog key and every status key of the Korean tables, with text', () => {
    const keys = Object.keys(activationTexts.ko!);
    const statusKeys = Object.keys(activationStatusTexts.ko!);
    expect(Object.keys(activationTexts)).toEqual(['ko', 'ja', 'en', 'zh-tw', 'zh-cn', 'vi', 'th', 'id', 'ms']);
    expect(Object.keys(activationStatusTexts).sort()).toEqual(Object.keys(activationTexts).sort());
    for (const [lang, t] of Object.entries(activationTexts)) {
      expect(Object.keys(t!), lang).toEqual(keys);
      for (const k of keys) expect((t as unknown as Record<string, unknown>)[k], `${lang}.${k}`).toBeTruthy();
    }
    for (const [lang, t] of Object.entries(activationStatusTexts)) expect(Object.keys(t!), lang).toEqual(statusKeys);
  });

  it('labels: Korean stays for ko and unknown labels, English stands in for a missing language', () => {
    expect(translateFieldLabel('암호', 'ko')).toBe('암호');
    expect(translateFieldLabel('암호', 'ja')).toBe('パスワード');
    expect(translateFieldLabel('Realm(회사) ID', 'th')).toBe('Realm (Company) ID');
    expect(translateFieldLabel('없는 라벨', 'en')).toBe('없는 라벨');
    expect(translatePlaceholder('', 'en')).toBe('');
    expect(translatePlaceholder('예: 600000', 'vi')).toBe('VD: 600000');
  });

  it('the field tables hold every catalogue row: 49 labels and 39 placeholders', () => {
    expect([Object.keys(fieldLabelTexts).length, Object.keys(fieldPlaceholderTexts).length]).toEqual([49, 39]);
  });

  it.each([
    [translateFieldLabel, 'daouoffice.com 서브도메인', 'ja', 'daouoffice.com サブドメイン'],
    [translateFieldLabel, '스토어 도메인 (예: your-store.myshopify.com)', 'en', 'Store domain (e.g. your-store.myshopify.com)'],
    [translateFieldLabel, 'Stripe 시크릿 키 (예: sk_live_...)', 'ms', 'Kunci rahsia Stripe (cth. sk_live_...)'],
    [translateFieldLabel, '회사 도메인 (예: yourcompany.pipedrive.com)', 'zh-tw', '公司網域 (例: yourcompany.pipedrive.com)'],
    [translatePlaceholder, 'sk_live_... 또는 sk_test_...', 'th', 'sk_live_... หรือ sk_test_...'],
    [translatePlaceholder, 'data.go.kr 발급 인증키', 'vi', 'Khóa xác thực do data.go.kr cấp'],
  ])('a row named by its service: %#', (fn, korean, code, shown) => {
    expect(fn(korean, code)).toBe(shown);
  });

  it('hints fall back to en, then ko, then nothing', () => {
    expect(localizedHint({ ko: '한', en: 'E' }, 'ja')).toBe('E');
    expect(localizedHint({ ko: '한' }, 'ja')).toBe('한');
    expect(localizedHint({ fr: 'F' }, 'ja')).toBe('');
    expect(localizedHint('plain', 'ja')).toBe('plain');
    expect(localizedHint(undefined, 'ja')).toBe('');
  });

  it('askPrompt adds its example only when there is one', () => {
    expect(dialogTexts('en').askPrompt('Port')).toBe('Port — type it right here in the chat.');
    expect(dialogTexts('en').askPrompt('Port', '1433')).toBe('Port — type it right here in the chat. (e.g. 1433)');
    expect(dialogTexts('ja-JP').cancel).toBe('キャンセル');
  });
});
