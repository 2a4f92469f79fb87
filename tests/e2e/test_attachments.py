"""Composer attachments in the real window, against the fake service and its
fake worker: a small PNG travels inline unchanged and a BMP is re-encoded to
JPEG by the web view's own decoder and canvas; a file above 20 MiB is blocked
and keeps the send button off until it is removed; the chat frame carries
both images; a click on a bubble image opens the viewer, whose image loads
under the page's security policy, and Escape closes it. A text document is
uploaded to the worker unchanged, travels in the chat frame by its key, and
the viewer fetches it back from the worker for its text preview."""

import base64
import struct
import unittest

from signed_in import SignedInCase, wait_until


def bmp_2x2():
    """A 24-bit BMP of 2 x 2 pixels (rows padded to four bytes)."""
    rows = (b'\x00\x00\xff' * 2 + b'\x00\x00') * 2
    dib = struct.pack('<IiiHHIIiiII', 40, 2, 2, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    head = struct.pack('<2sIHHI', b'BM', 14 + len(dib) + len(rows), 0, 0, 14 + len(dib))
    return head + dib + rows


class AttachmentsTest(SignedInCase):
    def choose(self, files_js):
        # The chooser is the system's; the files go into the input by script.
        self.q("const dt = new DataTransfer(); for (const f of (%s)) dt.items.add(f);"
               "const i = document.getElementById('imgfile'); i.files = dt.files;"
               "i.dispatchEvent(new Event('change', {bubbles: true}))" % files_js)

    def test_images_inline_and_viewer(self):
        self.sign_in()
        c = self.c
        c.async_script(
            "const done = arguments[0]; const cv = document.createElement('canvas'); cv.width = 4; cv.height = 3;"
            "const g = cv.getContext('2d'); g.fillStyle = '#ff0000'; g.fillRect(0, 0, 4, 3);"
            "cv.toBlob((b) => { window.__png = new File([b], 'red.png', {type: 'image/png'}); done(); }, 'image/png')")
        bmp = base64.b64encode(bmp_2x2()).decode()
        self.q("const s = atob('%s'); const u = new Uint8Array(s.length);"
               "for (let k = 0; k < s.length; k++) u[k] = s.charCodeAt(k);"
               "window.__bmp = new File([u], 'dot.bmp', {type: 'image/bmp'})" % bmp)
        self.q("const i = document.getElementById('inp'); i.value = '사진 두 장';"
               "i.dispatchEvent(new Event('input', {bubbles: true}))")

        self.choose("[window.__png, window.__bmp, new File([new Uint8Array(20 * 1024 * 1024 + 1)], 'big.zip')]")
        wait_until(lambda: self.q("return document.querySelectorAll('#imgpreview .img-thumb:not(.processing)')"
                                  ".length === 2"), what='images prepared')
        self.assertEqual(self.q("return document.querySelectorAll('#imgpreview .attach-chip.blocked').length"), 1)
        self.assertTrue(self.q("return document.getElementById('send').disabled"))
        self.q("document.querySelector('#imgpreview .attach-chip-x').click()")
        self.assertFalse(self.q("return document.getElementById('send').disabled"))

        self.q("document.getElementById('send').click()")
        chat = wait_until(lambda: next((f['frame'] for f in self.svc.worker()['frames']
                                        if f['frame'].get('type') == 'chat'), None), what='chat frame')
        self.assertEqual(chat['text'], '사진 두 장')
        self.assertNotIn('attachments', chat)
        kinds = [im['data'].split(';')[0] for im in chat['images']]
        self.assertEqual(kinds, ['data:image/png', 'data:image/jpeg'])
        self.assertEqual(self.q("return document.getElementById('imgpreview').hidden"), True)

        self.q("document.querySelectorAll('#msgs .msg.mine img.msg-img')[1].click()")
        wait_until(lambda: self.q("const i = document.querySelector('.viewer-backdrop.show img.viewer-img');"
                                  "return !!i && i.complete && i.naturalWidth === 2"), what='viewer image')
        self.assertEqual(self.q("return document.querySelector('.viewer-img').alt"), 'dot.bmp')
        wait_until(lambda: self.q("return getComputedStyle(document.querySelector('.viewer-backdrop')).opacity"
                                  " === '1'"), what='viewer faded in')
        print('screenshot:', c.screenshot('attachments-viewer'))
        self.q("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")
        wait_until(lambda: self.q("return !document.querySelector('.viewer-backdrop')"), what='viewer closed')

    def test_document_uploaded_and_previewed(self):
        self.sign_in()
        body = '회의록\nline two <b>not markup</b>\n'
        self.q("window.__doc = new File([%r], 'notes 1.txt', {type: 'text/plain'})" % body)
        self.choose("[window.__doc]")
        wait_until(lambda: self.q("return document.querySelectorAll('#imgpreview .attach-chip:not(.processing):not(.blocked)').length === 1"),
                   what='document uploaded')
        up = self.svc.worker()['uploads']
        self.assertEqual([(u['name'], u['mediaType'], u['size']) for u in up],
                         [('notes 1.txt', 'text/plain', len(body.encode()))])
        self.assertTrue(up[0]['orgId'])

        self.q("const i = document.getElementById('inp'); i.value = '회의록입니다';"
               "i.dispatchEvent(new Event('input', {bubbles: true}))")
        self.q("document.getElementById('send').click()")
        chat = wait_until(lambda: next((f['frame'] for f in self.svc.worker()['frames']
                                        if f['frame'].get('type') == 'chat'), None), what='chat frame')
        self.assertEqual([a['key'] for a in chat['attachments']], [up[0]['key']])

        self.q("document.querySelector('#msgs .msg.mine [data-viewer][data-key]').click()")
        shown = wait_until(lambda: self.q("const p = document.querySelector('.viewer-backdrop.show .viewer-text');"
                                          "return p ? p.textContent : null"), what='text preview')
        self.assertEqual(shown, body)
        self.assertEqual(self.q("return document.querySelectorAll('.viewer-text b').length"), 0)
        print('screenshot:', self.c.screenshot('attachments-document'))


if __name__ == '__main__':
    unittest.main(verbosity=2)
