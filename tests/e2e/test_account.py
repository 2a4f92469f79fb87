"""The account area in the real window, against the standalone fake service
and its fake worker: signed in, the sidebar shows the workspace switcher; the
account label opens the account panel; its settings page switches the
autonomous mode (the worker hears it) and the language (the shown texts
change at once, the settings page stays); the panel's sign-out leads back to
the sign-in screen in the chosen language."""

import unittest

from signed_in import SignedInCase, wait_until


class AccountTest(SignedInCase):
    def sign_in(self):
        super().sign_in()
        wait_until(lambda: 'Lighthouse' in (self.text('.shell #empty .empty-desc') or ''), what='chat view')

    def test_account_panel_settings_and_sign_out(self):
        self.sign_in()

        # The switcher: the active workspace, and the other one in its list.
        wait_until(lambda: self.text('#sbws .sb-ws-current .sb-ws-name') == 'Lighthouse', what='switcher')
        self.assertEqual(self.q("return [...document.querySelectorAll('#sbws .sb-ws-row')].map(r => r.dataset.switch)"),
                         ['ws-1'])

        # The account panel from the sidebar's account label; the owner sees billing.
        self.click('.sb-account')
        wait_until(lambda: self.q("return !!document.querySelector('#app > .acct-backdrop.show')"), what='account panel')
        self.assertEqual(self.text('.acct-panel .acct-email'), 'kim@example.com')
        self.assertEqual(self.text('.acct-panel .acct-name'), '김민지')
        self.assertEqual(self.q("return [...document.querySelectorAll('.acct-item')].map(b => b.dataset.act)"),
                         ['billing', 'create', 'settings', 'logout'])
        self.shot('account-panel')

        # Settings: the panel gives way to the page, in Korean (the workspace's locale).
        self.click('.acct-item[data-act="settings"]')
        wait_until(lambda: self.q("return !!document.querySelector('#app > .settings-page')"), what='settings page')
        wait_until(lambda: not self.q("return !!document.querySelector('.acct-backdrop')"), what='panel gone')
        self.assertEqual(self.text('.settings-page h1'), '설정')
        self.assertEqual(self.text('#set-launcher'), 'launcher 꺼짐')

        # Autonomous mode off: stored, and the worker hears it for the workspace.
        self.click('#set-autonomous')
        self.assertEqual(self.q("return localStorage.getItem('tw_set_autonomous')"), '0')
        frame = wait_until(lambda: next((f['frame'] for f in self.svc.worker()['frames']
                                         if f['frame'].get('type') == 'set_autonomous'), None), what='set_autonomous')
        self.assertEqual(frame, {'type': 'set_autonomous', 'value': False, 'orgId': 'ws-2'})

        # English: the page and the window behind it change their texts at once.
        self.click('.settings-lang[data-lang="en"]')
        self.assertEqual(self.q("return [document.documentElement.lang, localStorage.getItem('tw_lang')]"), ['en', 'en'])
        self.assertEqual(self.text('.settings-page h1'), 'Settings')
        self.assertEqual(self.text('#set-launcher'), 'launcher offline')
        self.assertEqual(self.text('#newchat'), 'New chat')
        self.assertEqual(self.q("return [...document.querySelectorAll('.settings-lang')]"
                                ".filter(b => b.querySelector('.settings-lang-check')).map(b => b.dataset.lang)"), ['en'])
        self.shot('account-settings-en')
        self.click('#settings-back')
        self.assertFalse(self.q("return !!document.querySelector('.settings-page')"))

        # Sign-out through the panel: the sign-in screen, still in English.
        # Many cache and chart-position records beforehand: WebKitGTK reorders
        # its keys on removal, so a sweep by index would leave some behind.
        self.q("for (let i = 0; i < 30; i++) localStorage.setItem('tw_swr_1:ws-2:hist:c' + i, '{}');"
               "for (let i = 0; i < 10; i++) localStorage.setItem('tw_org_pos_ws-' + i, '{}');")
        self.click('.sb-account')
        wait_until(lambda: self.text('.acct-item[data-act="logout"]') == 'Sign out', what='panel in English')
        self.click('.acct-item[data-act="logout"]')
        wait_until(lambda: self.q("return !!document.querySelector('#app .login #google')"), what='sign-in after sign-out')
        self.assertEqual(self.text('#app .login #google'), 'Continue with Google')
        self.assertEqual(self.q("return localStorage.getItem('tw_lang')"), 'en')
        self.assertEqual(self.q("return localStorage.getItem('tw_set_autonomous')"), '0')
        self.assertEqual(self.q("return ['tw_org','tw_ws','tw_name','tw_email'].map(k => localStorage.getItem(k))"),
                         [None, None, None, None])
        self.assertFalse(self.q("return !!document.querySelector('.acct-backdrop, .settings-page, .shell')"))
        self.assertEqual(self.q("return Object.keys(localStorage).filter(k => k.startsWith('tw_swr_')"
                                " || k.startsWith('tw_org_pos_'))"), [])
        self.assertEqual(self.c.call('session_secret_get'), {'ok': None})
        self.shot('account-signed-out')


if __name__ == '__main__':
    unittest.main(verbosity=2)
