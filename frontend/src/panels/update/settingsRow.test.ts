// The update row on the real settings page: the two views meet only through
// the settings page's event and the version block's classes.
import { describe, expect, it, vi } from 'vitest';
import { FakeSocket } from '../../shell/testing';
import { signIn, standardAnswers } from '../account/fixture';

import { testHost as host } from '../../core/__mocks__/bridge';
vi.mock('../../core/bridge');
vi.stubGlobal('WebSocket', FakeSocket);

const { openSettings, onVersionRowsDrawn } = await import('../account/settings');
const { installAccount } = await import('../account/install');
const { checkForUpdate, renderVersionRows } = await import('./autoUpdate');
const { applyLanguage } = await import('../../core/i18n');
const { renderMainLayout } = await import('../../shell/layout');

describe('settings page with an update found', () => {
  it('shows the row after the app version and installs on a click', async () => {
    installAccount();
    onVersionRowsDrawn(renderVersionRows);
    document.body.innerHTML = '<div id="app"></div>';
    standardAnswers(host);
    Object.assign(host.answers, { 'window|set_title': null, check_update: '0.2.0', install_update: null });
    applyLanguage('ko');
    signIn();
    renderMainLayout();
    // Someone is typing, so the check only remembers the version.
    (document.getElementById('inp') as HTMLTextAreaElement).value = '작성 중';
    await checkForUpdate();
    expect(host.commands()).not.toContain('install_update');

    openSettings();
    const row = document.getElementById('set-update')!;
    expect([row.textContent, row.previousElementSibling?.classList.contains('app')]).toEqual(['→ v0.2.0 업데이트 · 재시작', true]);
    row.click();
    await Promise.resolve();
    expect(host.commands()).toContain('install_update');
  });
});
