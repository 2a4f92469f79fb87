"""PDF previews in the real window, against the fake service and its fake
worker: a PDF uploaded from the composer comes back from the worker into the
file viewer's frame, where the web view's own PDF viewer draws its page (seen
in the pixels of a screenshot, not only an element in place); the scripts a
PDF carries (open action, document and page scripts asking for alerts and a
password) raise no dialog; a file named .pdf whose bytes are HTML with a
script, stored by the worker as text/html, runs nothing: the script, which
would call a host command and mark the page, leaves no trace, and the page
goes on working; bytes of which the viewer can show no page (no whole PDF,
or garbage between a PDF's two marks) get the information card, while PDFs
packed in object and cross-reference streams show."""

import json
import struct
import unittest
import zlib

from selenium.common.exceptions import UnexpectedAlertPresentException

from harness import holds_within
from signed_in import SignedInCase, wait_until
from test_script_dialogs import X

XK_RETURN = 0xff0d

# The page's one colour, in the PDF's own terms and as a screenshot shows it.
PAGE_RGB = (0.1, 0.5, 0.9)
SHOWN_RGB = tuple(round(c * 255) for c in PAGE_RGB)


def pdf_file(objects):
    """A PDF of `objects` (object 1 its catalog), with its cross-reference
    table."""
    out = bytearray(b'%PDF-1.4\n')
    offsets = []
    for n, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % n + body + b'\nendobj\n'
    xref = len(out)
    out += b'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1)
    for o in offsets:
        out += b'%010d 00000 n \n' % o
    out += b'trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, xref)
    return bytes(out)


def page_objects(catalog=b'', page=b''):
    """Catalog, page tree, one page of 300 x 300 points filled with PAGE_RGB
    and its contents; `catalog` and `page` add entries to theirs."""
    fill = ('%.1f %.1f %.1f rg 0 0 300 300 re f' % PAGE_RGB).encode()
    return [
        b'<< /Type /Catalog /Pages 2 0 R ' + catalog + b'>>',
        b'<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        b'<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << >> ' + page + b'>>',
        b'<< /Length %d >>\nstream\n' % len(fill) + fill + b'\nendstream',
    ]


def tiny_pdf():
    return pdf_file(page_objects())


def packed_pdf():
    """The same page as a PDF 1.5 writer packs it: catalog, page tree and page
    in a compressed object stream, found through a compressed
    cross-reference stream (no table, no trailer)."""
    catalog, pages, page, contents = page_objects()
    head, body = b'', b''
    for n, o in enumerate((catalog, pages, page), 1):
        head += b'%d %d ' % (n, len(body))
        body += o + b'\n'
    packed = zlib.compress(head + body)
    out = bytearray(b'%PDF-1.5\n%\xe2\xe3\xcf\xd3\n')
    offsets = []
    for n, o in ((4, contents),
                 (5, b'<< /Type /ObjStm /N 3 /First %d /Filter /FlateDecode /Length %d >>\nstream\n'
                  % (len(head), len(packed)) + packed + b'\nendstream')):
        offsets.append(len(out))
        out += b'%d 0 obj\n' % n + o + b'\nendobj\n'
    offsets.append(len(out))
    rows = ([struct.pack('>BIH', 0, 0, 65535)] + [struct.pack('>BIH', 2, 5, i) for i in range(3)]
            + [struct.pack('>BIH', 1, o, 0) for o in offsets])
    xref = zlib.compress(b''.join(rows))
    out += (b'6 0 obj\n<< /Type /XRef /Size 7 /W [1 4 2] /Root 1 0 R /Filter /FlateDecode /Length %d >>\nstream\n'
            % len(xref) + xref + b'\nendstream\nendobj\nstartxref\n%d\n%%%%EOF\n' % offsets[-1])
    return bytes(out)


def js_bytes(data):
    return 'new Uint8Array(%s)' % json.dumps(list(data))


# What a hostile sender puts in a PDF: a script in each of the places a
# viewer runs them from (the open action, the document's own scripts, the
# page's open action), asking for alerts and for a password. Each message
# begins with `tag`, which tells apart whose frame asked.
def scripted_pdf(tag):
    js = lambda code: b'<< /S /JavaScript /JS (' + code + b') >>'
    t = tag.encode()
    return pdf_file(page_objects(
        catalog=b'/OpenAction 5 0 R /Names << /JavaScript << /Names [(alert) 6 0 R (response) 7 0 R] >> >> ',
        page=b'/AA << /O 8 0 R >> ') + [
        js(b'app.alert("' + t + b': open action");'),
        js(b'app.alert("' + t + b': document");'),
        js(b'app.response({cQuestion: "' + t + b': Session expired. Enter your password to continue",'
           b' cTitle: "Sign in", bPassword: true});'),
        js(b'app.alert("' + t + b': page open");'),
    ])


SCRIPTED_MESSAGES = ['open action', 'document', 'Session expired. Enter your password to continue', 'page open']


def png_pixels(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    with open(path, 'rb') as f:
        data = f.read()
    pos, idat, width, height, channels = 8, b'', 0, 0, 0
    while pos < len(data):
        length, kind = struct.unpack('>I4s', data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b'IHDR':
            width, height, depth, colour = struct.unpack('>IIBB', chunk[:10])
            assert depth == 8 and colour in (2, 6) and chunk[12] == 0, 'an 8-bit, not interlaced RGB(A) PNG'
            channels = 3 if colour == 2 else 4
        elif kind == b'IDAT':
            idat += chunk
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        kind, cur = line[0], bytearray(line[1:])
        for i in range(stride):
            a = cur[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                cur[i] = (cur[i] + a) & 255
            elif kind == 2:
                cur[i] = (cur[i] + b) & 255
            elif kind == 3:
                cur[i] = (cur[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                cur[i] = (cur[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(cur[x * channels:x * channels + 3]) for x in range(width)])
        prev = cur
    return width, height, rows


# The HTML under a PDF's name: were it run as a document of the page's origin,
# it would reach the host's channel and mark the window's page.
HOSTILE = ('<html><body><script>'
           'const top_ = window.top; top_.document.body.dataset.pdfScript = "ran";'
           'const host = top_.__ornaveHost || window.__ornaveHost;'
           'if (host) host.call("app_version", {}).then((v) => { top_.document.body.dataset.pdfHost = String(v); });'
           'top_.document.title = "pdf script";'
           '</script><h1 id="hostile">hostile</h1></body></html>')


class PdfPreviewTest(SignedInCase):
    def send_file(self, name, media_type, content):
        """Attaches one file (its bytes given as a script expression, `content`), sends
        it with a text, and opens it from the bubble; gives the upload."""
        self.q("window.__file = new File([%s], %s, {type: %s})" % (content, json.dumps(name), json.dumps(media_type)))
        self.q("const dt = new DataTransfer(); dt.items.add(window.__file);"
               "const i = document.getElementById('imgfile'); i.files = dt.files;"
               "i.dispatchEvent(new Event('change', {bubbles: true}))")
        wait_until(lambda: self.q("return document.querySelectorAll('#imgpreview .attach-chip:not(.processing):not(.blocked)')"
                                  ".length === 1"), what='the file uploaded')
        self.q("const i = document.getElementById('inp'); i.value = %s;"
               "i.dispatchEvent(new Event('input', {bubbles: true}))" % json.dumps('파일: ' + name))
        files = "document.querySelectorAll('#msgs .msg.mine [data-viewer][data-key]')"
        before = self.q("return %s.length" % files)
        self.q("document.getElementById('send').click()")
        wait_until(lambda: self.q("return %s.length > %d" % (files, before)), what='the file in the bubble')
        self.q("const all = %s; all[all.length - 1].click()" % files)
        return self.svc.worker()['uploads'][-1]

    def frame_pixels(self, name):
        """The pixels a screenshot shows inside the viewer's frame, every
        fourth in each direction."""
        box = self.q("const f = document.querySelector('.viewer-backdrop.show iframe.viewer-frame');"
                     "if (!f) return null; const r = f.getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]")
        if not box:
            return []
        width, height, rows = png_pixels(self.c.screenshot(name))
        scale = width / self.q("return innerWidth")
        x0, y0 = int(box[0] * scale), int(box[1] * scale)
        x1, y1 = min(width, int(box[2] * scale)), min(height, int(box[3] * scale))
        return [rows[y][x] for y in range(y0, y1, 4) for x in range(x0, x1, 4)]

    def page_drawn(self, shot):
        """How many sampled pixels of the frame show the page's colour, when
        enough do that the page is drawn; else None."""
        near = lambda p: all(abs(a - b) <= 12 for a, b in zip(p, SHOWN_RGB))
        hits = sum(1 for p in self.frame_pixels(shot) if near(p))
        return hits if hits >= 400 else None

    def test_a_pdf_shows_its_page(self):
        self.sign_in()
        # What the web view's viewer tells the page, heard beside the file
        # viewer.
        self.q("window.__viewerSaid = []; addEventListener('message', (e) => {"
               " if (e.origin === 'webkit-pdfjs-viewer://pdfjs') window.__viewerSaid.push(e.data); })")
        for what, name, pdf in (('a PDF with a cross-reference table', 'plan.pdf', tiny_pdf()),
                                ('a PDF packed in object and cross-reference streams', 'packed.pdf', packed_pdf())):
            with self.subTest(what):
                self.q("window.__viewerSaid.length = 0")
                up = self.send_file(name, 'application/pdf', js_bytes(pdf))
                self.assertEqual((up['mediaType'], up['size']), ('application/pdf', len(pdf)))
                shot = 'pdf-preview-' + name.split('.')[0]
                # The viewer draws the page some frames after the frame is
                # made, and says how many it shows; the page stays after that.
                said = wait_until(lambda: self.q("return window.__viewerSaid.length && window.__viewerSaid"),
                                  what='what the viewer says')
                self.assertEqual(said, [{'pdfPages': 1}])
                hits = wait_until(lambda: self.page_drawn(shot), what="the PDF's page drawn in the frame")
                self.assertEqual(self.q("return [!!document.querySelector('.viewer-backdrop.show iframe.viewer-frame'),"
                                        " !!document.querySelector('.viewer-card')]"), [True, False])
                print('screenshot: %s, %d sampled pixels of the page' % (shot, hits))
                self.q("document.querySelector('.viewer-close').click()")
                wait_until(lambda: self.q("return !document.querySelector('.viewer-backdrop')"), what='viewer closed')

    def in_page(self, x, asked, fn):
        """`fn()`, which works in the page; while a script dialog holds the
        page instead, its message goes to `asked`, the dialog is answered
        in its window (Return) and the answer is None."""
        try:
            return fn()
        except UnexpectedAlertPresentException as e:
            asked.append(e.alert_text)
            # The window of the dialog before may still be going, and this
            # one's not yet there.
            window = wait_until(lambda: [w for w, _t in x.dialogs(self.c) if w not in self.answered],
                                what='the dialog window')[0]
            self.answered.add(window)

            # A key pressed while the dialog is being mapped may miss it:
            # pressed again until that window is gone (only that one).
            def answered():
                if window not in [w for w, _t in x.dialogs(self.c)]:
                    return True
                x.press(window, XK_RETURN)
                return holds_within(lambda: window not in [w for w, _t in x.dialogs(self.c)], 1)

            wait_until(answered, what='the dialog answered')
            return None

    def test_a_pdfs_own_scripts_raise_no_dialog(self):
        self.sign_in()
        x = X()
        self.addCleanup(x.close)
        asked, self.answered = [], set()
        pdf = scripted_pdf('viewer')
        self.send_file('invoice.pdf', 'application/pdf', js_bytes(pdf))
        wait_until(lambda: self.in_page(x, asked, lambda: self.page_drawn('pdf-scripted')),
                   what="the PDF's page drawn in the frame")
        # The same scripts in a frame of the test's own, which frames them as
        # a plain page would: they raise their dialogs there, which shows that
        # this web view runs them, and once all of that frame's have come,
        # the viewer's frame, drawn before it was made, has had its turn too.
        control = ['control: ' + m for m in SCRIPTED_MESSAGES]
        self.q("const f = document.createElement('iframe'); f.id = 'control';"
               "f.style.cssText = 'position: fixed; left: 0; top: 0; width: 400px; height: 400px';"
               "f.src = URL.createObjectURL(new Blob([new Uint8Array(%s)], {type: 'application/pdf'}));"
               "document.body.appendChild(f)" % json.dumps(list(scripted_pdf('control'))))
        wait_until(lambda: self.in_page(x, asked, lambda: self.q("return 1") and set(control) <= set(asked)),
                   what="the control frame's dialogs")
        wait_until(lambda: self.in_page(x, asked, lambda: self.q("document.getElementById('control').remove();"
                                                                  "return true")), what='the control frame gone')
        self.assertEqual(sorted(set(asked)), sorted(control))
        self.assertEqual(x.dialogs(self.c), [])
        # The page still works: the viewer closes on its button.
        self.q("document.querySelector('.viewer-close').click()")
        wait_until(lambda: self.q("return !document.querySelector('.viewer-backdrop')"), what='viewer closed')

    def test_html_named_pdf_runs_nothing(self):
        self.sign_in()
        title = self.q("return document.title")
        # Marked as a PDF at both ends, so that the viewer frames it.
        up = self.send_file('report.pdf', 'text/html', json.dumps('%PDF-1.4\n' + HOSTILE + '\n%%EOF\n'))
        self.assertEqual(up['mediaType'], 'text/html')
        # The web view's PDF viewer has taken the bytes once it is drawn: its
        # light tool bar across the frame's top over its grey back (an empty
        # or refused frame is white). A script in them would have run before.
        # The viewer shows no page of them, so the information card follows.
        def viewer_drawn():
            pixels = self.frame_pixels('pdf-preview-html')
            bar = sum(1 for p in pixels[:200] if min(p) >= 235)
            back = sum(1 for p in pixels[400:] if 195 <= min(p) and max(p) <= 225)
            return bar >= 100 and back >= len(pixels) // 2

        def seen():
            return self.q("const f = document.querySelector('iframe.viewer-frame'); let inner = null;"
                          "try { inner = !!(f && f.contentDocument && f.contentDocument.getElementById('hostile')); }"
                          " catch (e) { inner = String(e); }"
                          "return [document.body.dataset.pdfScript || null, document.body.dataset.pdfHost || null,"
                          " document.title, inner]")

        wait_until(lambda: viewer_drawn() or self.card_name() == 'report.pdf', what="the PDF viewer in the frame")
        self.assertEqual(seen(), [None, None, title, False])
        wait_until(lambda: self.card_name() == 'report.pdf', what='the information card')
        self.assertEqual(seen(), [None, None, title, False])
        print('screenshot: pdf-preview-html')
        # The page still works: the viewer closes on its button.
        self.q("document.querySelector('.viewer-close').click()")
        wait_until(lambda: self.q("return !document.querySelector('.viewer-backdrop')"), what='viewer closed')
        self.assertEqual(self.q("return [document.body.dataset.pdfScript || null, document.title]"), [None, title])

    def card_name(self):
        return self.q("return document.querySelector('.viewer-backdrop.show .viewer-card-name')?.textContent")

    def test_bytes_of_which_no_page_can_be_shown_get_the_information_card(self):
        self.sign_in()
        title = self.q("return document.title")
        whole = tiny_pdf()
        cases = [
            ("HTML with a script under a PDF's name", 'report.pdf', 'text/html', json.dumps(HOSTILE)),
            ('a PDF cut short', 'cut.pdf', 'application/pdf', js_bytes(whole[:200])),
            ('noise', 'noise.pdf', 'application/pdf', json.dumps('\x00 not a document ' * 40)),
            # Whole at both ends, which the page checks, and damaged in
            # between: only the viewer knows that it can show no page.
            ("garbage between a PDF's two marks", 'damaged.pdf', 'application/pdf',
             js_bytes(b'%PDF-1.4\n' + b'\x8f garbage \x00 ' * 40 + b'\n%%EOF\n')),
            ('a PDF cut out of its middle', 'middle.pdf', 'application/pdf', js_bytes(whole[:60] + whole[-40:])),
        ]
        for what, name, media_type, content in cases:
            with self.subTest(what):
                up = self.send_file(name, media_type, content)
                self.assertEqual(up['mediaType'], media_type)
                wait_until(lambda: self.card_name() == name, what='the information card')
                shot = 'pdf-card-' + name.split('.')[0]
                self.c.async_script("requestAnimationFrame(() => requestAnimationFrame(() => arguments[0]()))")
                self.c.screenshot(shot)
                print('screenshot:', shot)
                seen = self.q("return [document.querySelectorAll('iframe').length,"
                              " document.body.dataset.pdfScript || null, document.body.dataset.pdfHost || null,"
                              " document.title]")
                self.assertEqual(seen, [0, None, None, title])
                # The page still works: the viewer closes on its button.
                self.q("document.querySelector('.viewer-close').click()")
                wait_until(lambda: self.q("return !document.querySelector('.viewer-backdrop')"), what='viewer closed')

if __name__ == '__main__':
    unittest.main(verbosity=2)
