"""The main road in the real window, against the standalone fake service and
its fake worker: no session -> sign-in screen; e-mail sign-in -> chat view
with the workspace name; a message -> streamed reply revealed; the worker
drops the socket -> the page reconnects without redrawing; restart -> the
session comes back from the keyring and the last screen shows at once;
sign-out -> sign-in screen with the language kept."""

import json
import unittest

from signed_in import SignedInCase, wait_until

REPLY = '**안녕하세요.** 무엇을 도와드릴까요? This reply is streamed piece by piece.'
REPLY_SHOWN = '안녕하세요. 무엇을 도와드릴까요? This reply is streamed piece by piece.'


class MainRoadTest(SignedInCase):
    def test_main_road(self):
        c = self.sign_in(on_sign_in_screen=lambda: self.shot('main-road-sign-in'))
        desc = wait_until(lambda: self.q("const d = document.querySelector('.shell #empty .empty-desc');"
                                         "return d && d.textContent"), what='chat view')
        self.assertIn('Lighthouse', desc)
        self.assertEqual(c.call('session_secret_get'), {'ok': 'jwt-kim'})

        self.send_chat('첫 질문')
        wait_until(lambda: self.q("const b = [...document.querySelectorAll('#msgs .msg.bot')].pop();"
                                  "return b && b.textContent === %s" % json.dumps(REPLY_SHOWN)), what='streamed reply')
        self.assertEqual(self.q("return [...document.querySelectorAll('#msgs .msg.mine')].map(b => b.textContent)"),
                         ['첫 질문'])
        self.assertEqual(self.q("return document.querySelector('#msgs .msg.bot strong').textContent"), '안녕하세요.')
        self.assertEqual(self.q("return document.getElementById('step').textContent"), '')
        wait_until(lambda: self.q("return document.getElementById('convos').textContent === '첫 질문'"),
                   what='conversation list')
        self.shot('main-road-chat')

        sent = [f['frame'] for f in self.svc.worker()['frames'] if f['conn'] == 1]
        self.assertEqual([f['type'] for f in sent[:2]], ['register', 'convo_list'])
        chat = next(f for f in sent if f['type'] == 'chat')
        self.assertEqual((chat['text'], chat['orgId'], chat['conversationId']), ('첫 질문', 'ws-2', ''))

        # The worker drops the socket: a new one with a new token, no redraw.
        self.q("document.querySelector('.shell').dataset.mark = 'kept'")
        self.svc.drop()
        w = wait_until(lambda: (lambda w: len(w['tokens']) >= 2 and w)(self.svc.worker()), what='reconnection')
        wait_until(lambda: [f['frame']['type'] for f in self.svc.worker()['frames'] if f['conn'] == 2][:2]
                   == ['register', 'convo_list'], what='register on the new socket')
        self.assertEqual(w['tokens'], ['wt-ws-2', 'wt-ws-2'])
        self.assertEqual(self.q("return document.querySelector('.shell').dataset.mark"), 'kept')

        # Restart: the session comes back from the keyring; the cached screen
        # shows without signing in.
        c.stop()
        self.c = None
        c = self.start_client()
        wait_until(lambda: self.q("return !!document.querySelector('.shell #convos')"), what='restored main window')
        self.assertIn('첫 질문', self.q("return document.getElementById('convos').textContent"))
        self.assertFalse(self.q("return !!document.querySelector('.login')"))
        wait_until(lambda: len(self.svc.worker()['tokens']) >= 3, what='resumed socket')

        # Sign-out: back to the sign-in screen; the language stays.
        lang = self.q("return localStorage.getItem('tw_lang')")
        self.assertTrue(lang)
        c.async_script("window.__ornaveTestSignOut().then(arguments[0])")
        wait_until(lambda: self.q("return !!document.querySelector('#app .login')"), what='sign-in after sign-out')
        self.assertEqual(self.q("return localStorage.getItem('tw_lang')"), lang)
        self.assertEqual(self.q("return ['tw_org','tw_ws','tw_name','tw_email'].map(k => localStorage.getItem(k))"),
                         [None, None, None, None])
        self.assertEqual(c.call('session_secret_get'), {'ok': None})


class TryProfilesTest(SignedInCase):
    """The profiles `scripts/try.sh` starts by default: signing in with the
    README's account works with all of them at once."""

    profiles = ('org', 'org_live', 'dm', 'meetings')

    def test_the_readme_account_signs_in(self):
        self.sign_in()
        desc = wait_until(lambda: self.q("const d = document.querySelector('.shell #empty .empty-desc');"
                                         "return d && d.textContent"), what='chat view')
        self.assertIn('Lighthouse', desc)
        self.assertFalse(self.q("return !!document.querySelector('#app .login')"))


if __name__ == '__main__':
    unittest.main(verbosity=2)
