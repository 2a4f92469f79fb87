import { en } from './en';
import { id } from './id';
import { ja } from './ja';
import { ko, type TextKey, type TextTable } from './ko';
import { ms } from './ms';
import { th } from './th';
import { vi } from './vi';
import { zhCn } from './zh-cn';
import { zhTw } from './zh-tw';

export type { TextKey, TextTable };

export const uiTexts: Record<string, Partial<TextTable>> = {
  ko,
  en,
  ja,
  'zh-tw': zhTw,
  'zh-cn': zhCn,
  vi,
  th,
  id,
  ms,
};
