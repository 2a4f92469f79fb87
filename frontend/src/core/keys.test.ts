import { describe, expect, it } from 'vitest';
import { keyName } from './keys';

// key, code and keyCode as WebKitGTK 2.50 reports real X key presses (XTest,
// recorded in the real window), and the unnamed forms a key may take.
describe('keyName', () => {
  it.each<[string, KeyboardEventInit, string | null]>([
    ['Tab', { key: 'Tab', code: 'Tab', keyCode: 9 }, 'Tab'],
    ['Shift+Tab (GTK ISO_Left_Tab, unnamed)', { key: 'Unidentified', code: 'Tab', keyCode: 9, shiftKey: true }, 'Tab'],
    ['Shift+Tab without a code', { key: 'Unidentified', keyCode: 9, shiftKey: true }, 'Tab'],
    ['Escape', { key: 'Escape', code: 'Escape', keyCode: 27 }, 'Escape'],
    ['Return', { key: 'Enter', code: 'Enter', keyCode: 13 }, 'Enter'],
    ['keypad Enter', { key: 'Enter', code: 'NumpadEnter', keyCode: 13 }, 'Enter'],
    ['Space', { key: ' ', code: 'Space', keyCode: 32 }, ' '],
    ['Space unnamed', { key: 'Unidentified', code: 'Space', keyCode: 32 }, ' '],
    ['ArrowUp', { key: 'ArrowUp', code: 'ArrowUp', keyCode: 38 }, 'ArrowUp'],
    ['ArrowLeft unnamed', { key: 'Unidentified', code: 'ArrowLeft', keyCode: 37 }, 'ArrowLeft'],
    ['Home', { key: 'Home', code: 'Home', keyCode: 36 }, 'Home'],
    ['End unnamed, keyCode only', { key: 'Unidentified', keyCode: 35 }, 'End'],
    ['the menu key', { key: 'ContextMenu', code: 'ContextMenu', keyCode: 93 }, 'ContextMenu'],
    ['the menu key unnamed', { key: 'Unidentified', code: 'ContextMenu', keyCode: 93 }, 'ContextMenu'],
    ['Shift+F10', { key: 'F10', code: 'F10', keyCode: 121, shiftKey: true }, 'F10'],
    ['a letter of another layout', { key: 'ㅎ', code: 'KeyG', keyCode: 71 }, 'ㅎ'],
    ['a key the page does not act on, unnamed', { key: 'Unidentified', code: 'Lang1', keyCode: 0 }, 'Unidentified'],
    ['Enter while composing (isComposing)', { key: 'Enter', code: 'Enter', keyCode: 13, isComposing: true }, null],
    ['Escape while composing (keyCode 229)', { key: 'Escape', code: 'Escape', keyCode: 229 }, null],
    ['Shift+Tab while composing', { key: 'Unidentified', code: 'Tab', keyCode: 229, shiftKey: true }, null],
  ])('%s', (_name, init, name) => {
    expect(keyName(new KeyboardEvent('keydown', init))).toBe(name);
  });
});
