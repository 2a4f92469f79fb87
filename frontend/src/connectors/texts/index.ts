// The connector screens' own texts: the dialog and status tables per
// language, the language choice for them, and the translations of the field
// labels and placeholders that the catalogue delivers in Korean.
//
//   const t = dialogTexts(getLanguage());  t.sealing;  fillText(t.errSession, { error: 'x' })

import { en } from './en';
import { id } from './id';
import { ja } from './ja';
import { ko } from './ko';
import { ms } from './ms';
import { th } from './th';
import { vi } from './vi';
import { zhCn } from './zh-cn';
import { zhTw } from './zh-tw';
import type { ActivationStatusTexts, ActivationTexts, ConnectorLanguage } from './types';
import { fieldLabelTexts, fieldPlaceholderTexts, FIELD_TEXT_LANGUAGES } from './fieldTexts';

export type { ActivationStatusTexts, ActivationTexts } from './types';

export type ActivationLocale = 'ko' | 'ja' | 'en' | 'zh-tw' | 'zh-cn' | 'vi' | 'th' | 'id' | 'ms';

const tables: Partial<Record<ActivationLocale, ConnectorLanguage>> = {
  ko,
  ja,
  en,
  'zh-tw': zhTw,
  'zh-cn': zhCn,
  vi,
  th,
  id,
  ms,
};

export const activationTexts = Object.fromEntries(Object.entries(tables).map(([k, v]) => [k, v.dialog])) as Partial<
  Record<ActivationLocale, ActivationTexts>
>;
export const activationStatusTexts = Object.fromEntries(Object.entries(tables).map(([k, v]) => [k, v.status])) as Partial<
  Record<ActivationLocale, ActivationStatusTexts>
>;

export function activationLocale(code: string | null | undefined): ActivationLocale {
  if (!code) return 'en';
  const c = code.toLowerCase();
  if (c.startsWith('ja')) return 'ja';
  if (c.startsWith('ko')) return 'ko';
  if (c === 'zh-tw' || c.startsWith('zh-hant')) return 'zh-tw';
  if (c === 'zh-cn' || c === 'zh' || c.startsWith('zh-hans')) return 'zh-cn';
  for (const l of ['ms', 'vi', 'th', 'id'] as const) if (c.startsWith(l)) return l;
  return 'en';
}

function pick<T>(table: Partial<Record<ActivationLocale, T>>, code: string | null | undefined): T {
  return table[activationLocale(code)] ?? table.en ?? (table.ko as T);
}

export const dialogTexts = (code: string | null | undefined) => pick(activationTexts, code);
export const statusTexts = (code: string | null | undefined) => pick(activationStatusTexts, code);

/** Puts values into the {name} places of a text. */
export function fillText(text: string, values: Record<string, string | number>): string {
  return text.replace(/\{(\w+)\}/g, (m, k: string) => (k in values ? String(values[k]) : m));
}

function translateFrom(table: Record<string, readonly (string | undefined)[]>, text: string, code: string): string {
  const loc = activationLocale(code);
  if (loc === 'ko') return text;
  const row = Object.prototype.hasOwnProperty.call(table, text) ? table[text] : undefined;
  if (!row) return text;
  return row[FIELD_TEXT_LANGUAGES.indexOf(loc)] ?? row[0] ?? text;
}

export function translateFieldLabel(label: string, code: string): string {
  return translateFrom(fieldLabelTexts, label, code);
}

export function translatePlaceholder(text: string, code: string): string {
  if (!text) return text;
  return translateFrom(fieldPlaceholderTexts, text, code);
}

export function localizedHint(hint: unknown, code: string): string {
  if (hint === undefined || hint === null) return '';
  if (typeof hint === 'string') return hint;
  if (typeof hint !== 'object') return '';
  const h = hint as Record<string, unknown>;
  for (const k of [activationLocale(code), 'en', 'ko']) if (typeof h[k] === 'string') return h[k] as string;
  return '';
}
