"""The direct messages in the real window, against the standalone fake service
and its worker: signed in, the sidebar badge counts the unread messages; the
message button replaces the main layout by the panel with its threads; a
thread opens with its texts and a voice message; a sent message reaches the
service; a message another member writes arrives with the worker's dm_event;
the voice message streams through the host's media address; the back button
draws the main layout again with the new count; opened again, the thread shows
the viewer's own messages on the viewer's side. A thread of 60 messages opens
at its newest one, also when the block list answers after it was drawn."""

import json
import os
import ssl
import unittest
import urllib.request

from selenium.webdriver.common.by import By

from signed_in import SignedInCase, wait_until

# The sanitized client trips UBSan's vptr check inside WebKit after media
# playback (see tests/dm_media/ubsan_webkit.supp, which says why).
UBSAN_SUPP = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'dm_media', 'ubsan_webkit.supp')


class DmCase(SignedInCase):
    profiles = ('dm',)

    def setUp(self):
        super().setUp()
        ubsan = self.env.get('UBSAN_OPTIONS', '')
        self.env['UBSAN_OPTIONS'] = ubsan + (':' if ubsan else '') + 'suppressions=' + os.path.abspath(UBSAN_SUPP)

    def post(self, path, body):
        req = urllib.request.Request(self.svc.base_url + path, data=json.dumps(body).encode(), method='POST',
                                     headers={'Content-Type': 'application/json'})
        with urllib.request.urlopen(req, context=ssl.create_default_context(cafile=self.svc.ca_file)) as r:
            return json.load(r)

    def dm_requests(self, method, path):
        """(target, headers, body) of the page's or host's requests to `path` with `method`."""
        return [(q['target'], {k: v for k, v in q['headers']}, q['body']) for q in self.svc.requests()
                if q['method'] == method and q['target'].split('?')[0] == path]

    def rows(self):
        return self.q("return Array.from(document.querySelectorAll('#dmmsgs .dm-msg-row'))"
                      ".map(r => r.textContent)")

    def thread_unread(self, tid):
        return self.q("const b = document.querySelector('.dm-thread[data-tid=%s] .dm-unread');"
                      "return b ? b.textContent : ''" % json.dumps(tid))


class DirectMessagesTest(DmCase):
    def test_threads_messages_events_and_voice(self):
        self.sign_in()
        # The socket's first unread poll: two messages of Lee, one of the group.
        wait_until(lambda: self.text('#dmbadge') == '3' and not self.q("return document.getElementById('dmbadge').hidden"),
                   what='the unread badge')
        self.shot('dm-01-badge')

        self.click('#dmbtn')
        wait_until(lambda: self.q("return document.querySelectorAll('#dmthreads .dm-thread').length") == 2,
                   what='the thread list')
        self.assertFalse(self.q("return !!document.querySelector('#app .shell')"))
        self.assertEqual(self.thread_unread('t-lee'), '2')
        self.shot('dm-02-threads')

        self.click('.dm-thread[data-tid="t-lee"]')
        wait_until(lambda: len(self.rows()) == 3, what='the messages of t-lee')
        self.assertEqual(self.text('#dmheadname'), 'Lee Sora')
        self.assertIn('회의 자료', self.rows()[0])
        self.assertTrue(self.q("return !!document.querySelector('#dmmsgs .dm-audio .dm-wave-bar')"))
        gets = self.dm_requests('GET', '/api/dm/messages')
        self.assertEqual(gets[0][1].get('authorization'), 'Bearer jwt-kim')
        self.assertEqual(gets[0][1].get('x-workspace-id'), 'ws-2')

        self.q("const i = document.getElementById('dminp'); i.value = '  자료 잘 받았어요  ';"
               "i.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))")
        wait_until(lambda: self.dm_requests('POST', '/api/dm/messages'), what='the sent message at the service')
        target, headers, body = self.dm_requests('POST', '/api/dm/messages')[0]
        self.assertEqual(json.loads(body), {'threadId': 't-lee', 'body': '자료 잘 받았어요'})
        self.assertEqual(headers.get('content-type'), 'application/json')
        wait_until(lambda: self.q("const r = document.querySelectorAll('#dmmsgs .dm-msg-row.mine');"
                                  "const last = r[r.length - 1]; return last && !last.dataset.mid.startsWith('tmp-')"
                                  " && last.textContent.includes('자료 잘 받았어요')"), what='the sent message kept')
        self.shot('dm-03-sent')

        # Another member writes; the worker tells the page.
        self.post('/__fake/dm/incoming', {'threadId': 't-lee', 'body': 'Lee: 좋아요, 내일 봬요'})
        self.post('/__fake/dm/incoming', {'threadId': 't-team', 'body': 'Park: 배포 완료'})
        self.post('/__fake/worker/push', {'type': 'dm_event', 'threadId': 't-lee'})
        wait_until(lambda: any('내일 봬요' in r for r in self.rows()), what='the message of the dm_event')
        # Once the open thread was read, an event without a thread renews the list and the count.
        self.post('/__fake/worker/push', {'type': 'dm_event'})
        wait_until(lambda: self.thread_unread('t-team') == '2' and self.thread_unread('t-lee') == '',
                   what='the group row counting the new message')
        self.shot('dm-04-event')

        # The voice message streams from the host's media address.
        # Playback with sound needs a user gesture: the driver presses the button.
        self.c.driver.find_element(By.CSS_SELECTOR, '#dmmsgs .dm-audio-btn').click()
        wait_until(lambda: self.q("const a = document.querySelector('#dmmsgs .dm-audio audio');"
                                  "return a && isFinite(a.duration) && a.duration > 1"),
                   what='the voice message loaded')
        src = self.q("return document.querySelector('#dmmsgs .dm-audio audio').getAttribute('src')")
        self.assertTrue(src.startswith('http://127.0.0.1:') and src.endswith('/m5'), src)
        media = self.dm_requests('GET', '/api/dm/messages/image')
        # The host fetched it with the credentials the page handed over (no page origin on its request).
        host_fetch = [h for _t, h, _b in media if 'origin' not in h]
        self.assertTrue(host_fetch, media)
        self.assertEqual(host_fetch[0].get('authorization'), 'Bearer jwt-kim')
        self.assertEqual(host_fetch[0].get('x-workspace-id'), 'ws-2')
        self.assertFalse(self.q("return document.querySelector('#dmmsgs .dm-audio').classList.contains('broken')"))
        self.assertIn('/ 0:01', self.text('#dmmsgs .dm-audio-clock'))
        self.shot('dm-05-voice')

        self.click('#dmback')
        wait_until(lambda: self.q("return !!document.querySelector('#app .shell #dmbtn')"), what='the main layout')
        wait_until(lambda: self.text('#dmbadge') == '2', what='the badge after the event')
        self.shot('dm-06-back')

        # Opened again, the panel reads the open thread anew from the service:
        # the viewer's own message stays on the viewer's side.
        self.click('#dmbtn')
        wait_until(lambda: self.q("return [...document.querySelectorAll('#dmmsgs .dm-msg-row.mine')]"
                                  ".some(r => r.textContent.includes('자료 잘 받았어요'))"), what='the own message, mine')

    def test_group_block_and_report(self):
        self.sign_in()
        self.click('#dmbtn')
        wait_until(lambda: self.q("return document.querySelectorAll('#dmthreads .dm-thread').length") == 2,
                   what='the thread list')

        # A group of two people from the directory (the viewer is not offered).
        self.click('#dmnew')
        self.click('#dmmodegroup')
        wait_until(lambda: self.q("return Array.from(document.querySelectorAll('#dmdirlist .dm-dir-row'))"
                                  ".map(r => r.dataset.uid).join()") == 'u-lee,u-park,u-choi', what='the directory')
        self.click('#dmdirlist [data-uid="u-lee"]')
        self.click('#dmdirlist [data-uid="u-choi"]')
        self.assertFalse(self.q("return document.getElementById('dmpickstart').disabled"))
        self.q("document.getElementById('dmgrouptitle').value = 'Design review'")
        self.shot('dm-07-new-group')
        self.click('#dmpickstart')
        wait_until(lambda: self.text('#dmheadname') == 'Design review', what='the new group open')
        _t, _h, body = self.dm_requests('POST', '/api/dm/threads')[0]
        self.assertEqual(json.loads(body), {'memberUids': ['u-lee', 'u-choi'], 'title': 'Design review'})
        self.click('#dmmembers')
        wait_until(lambda: self.q("return Array.from(document.querySelectorAll('#dmmemlist .dm-dir-row.static'))"
                                  ".map(r => r.textContent).join()") == '김 테스트,Lee Sora,Choi Min', what='the members')
        self.click('#dmmemclose')

        # A member's directory avatar comes through the page's own request as a blob.
        self.click('.dm-thread[data-tid="t-team"]')
        wait_until(lambda: (self.q("const i = document.querySelector('#dmmsgs img.dm-msg-ava'); return i && i.src") or '')
                   .startswith('blob:'), what='the avatar of Park')
        self.assertEqual(self.dm_requests('GET', '/api/org/directory/avatar')[0][0], '/api/org/directory/avatar?key=ava-park')

        # Blocking Lee closes the composer.
        self.click('.dm-thread[data-tid="t-lee"]')
        wait_until(lambda: len(self.rows()) == 3, what='the messages of t-lee')
        self.click('#dmmore')
        self.click('.ctx-menu [data-act="block"]')
        self.click('#dmbkok')
        wait_until(lambda: self.q("return !!document.querySelector('.dm-blocked-banner')"
                                  " && document.getElementById('dminp').disabled"), what='the blocked composer')
        self.assertEqual(json.loads(self.dm_requests('POST', '/api/dm/block')[0][2]), {'peerUid': 'u-lee', 'blocked': True})
        self.shot('dm-08-blocked')

        # Reporting one of Lee's messages.
        self.q("document.querySelector('#dmmsgs .dm-msg-row:not(.mine)')"
               ".dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: 400, clientY: 120}))")
        self.click('.ctx-menu [data-act="report"]')
        self.click('#dmrpreasons [data-r="spam"]')
        self.shot('dm-09-report')
        self.click('#dmrpok')
        wait_until(lambda: self.dm_requests('POST', '/api/dm/report'), what='the report at the service')
        self.assertEqual(json.loads(self.dm_requests('POST', '/api/dm/report')[0][2]),
                         {'messageId': 'm3', 'reason': 'spam', 'detail': ''})
        wait_until(lambda: self.q("const t = document.querySelector('.dm-toast.show'); return t && t.textContent")
                   == '신고가 접수되었습니다.', what='the report toast')
        self.assertTrue(self.q("return document.getElementById('dmmodal').hidden"))


class LongThreadTest(DmCase):
    """A thread of 60 messages opens at its newest one, also when the panel's
    block list answers after the thread was drawn (the conversation is drawn
    again then, with the blocked banner)."""
    scenario = {'routes': [{'method': 'GET', 'path': '/api/dm/block', 'delay_ms': 3000, 'json': {'blocked': ['u-lee']},
                            'headers': {'Access-Control-Allow-Origin': '*'}}]}

    def test_a_long_thread_opens_at_its_newest_message(self):
        for i in range(57):
            self.post('/__fake/dm/incoming', {'threadId': 't-lee', 'body': '메시지 %d: 오늘 회의 자료를 확인해 주세요.' % i})
        self.sign_in()
        self.click('#dmbtn')
        wait_until(lambda: self.q("return !!document.querySelector('.dm-thread[data-tid=\"t-lee\"]')"), timeout=60,
                   what='the thread list')
        self.click('.dm-thread[data-tid="t-lee"]')
        wait_until(lambda: len(self.rows()) == 60, timeout=60, what='the 60 messages of t-lee')
        wait_until(lambda: self.q("return !!document.querySelector('.dm-blocked-banner')"), timeout=60,
                   what='the block list applied')
        self.shot('dm-10-long-thread')
        g = self.q("const m = document.getElementById('dmmsgs');"
                   "return {top: m.scrollTop, height: m.scrollHeight, client: m.clientHeight}")
        print('thread scroll:', json.dumps(g, sort_keys=True))
        self.assertGreater(g['height'], g['client'] * 2, g)
        self.assertGreaterEqual(g['top'] + g['client'], g['height'] - 2, 'opened at its newest message')

if __name__ == '__main__':
    unittest.main()
