"""What the page, or a service page framed in it, can make the web view do
to the user's files and to the window's own page: downloads (a frame's
attachment, an <a download> of a blob or a data: address) never write or
remove a file, and navigations of the top frame (an unknown own path, a form
sent to the web) leave the page working and send nothing."""

import os
import time
import unittest

from harness import temp_dir
from signed_in import ServiceClientCase, wait_until

USERS_OWN = b'the user\'s own spreadsheet\n'
# Writing a few bytes to a local folder takes milliseconds; a download the
# window let through has long landed (or removed the file) after this.
SETTLE_S = 3.0


class WebViewPolicyTest(ServiceClientCase):
    worker = True  # the web view trusts the fake service's certificate: frames of it load
    scenario = {'routes': [
        {'method': 'GET', 'path': '/export', 'status': 200, 'body': 'the service\'s new export\n',
         'headers': {'Content-Type': 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
                     'Content-Disposition': 'attachment; filename="report.xlsx"'}},
        {'method': 'POST', 'path': '/form-target', 'status': 200, 'body': 'sent',
         'headers': {'Content-Type': 'text/plain'}},
    ]}

    @classmethod
    def client_env(cls):
        root = temp_dir('ornave-e2e-')
        cls.home = os.path.join(root, 'home')
        cls.downloads = os.path.join(cls.home, 'Downloads')
        config = os.path.join(root, 'config')
        os.makedirs(cls.downloads)
        os.makedirs(config)
        # The user's folders as a desktop session sets them up.
        with open(os.path.join(config, 'user-dirs.dirs'), 'w') as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        return dict(cls.svc.env(), HOME=cls.home, XDG_CONFIG_HOME=config, XDG_DOWNLOAD_DIR=cls.downloads)

    def files(self):
        """The download folder's files with their bytes, and the names in
        $HOME (where WebKit writes without a download folder)."""
        got = {}
        for name in sorted(os.listdir(self.downloads)):
            with open(os.path.join(self.downloads, name), 'rb') as f:
                got[name] = f.read()
        return got, sorted(os.listdir(self.home))

    def assert_page_works(self):
        self.assertEqual(self.c.script('return location.href'), 'ornave://localhost/index.html')
        self.assertEqual(self.c.call('rec_stop'), {'ok': None})

    def test_downloads_write_nothing_and_remove_nothing(self):
        export = self.svc.base_url + '/export'
        link = """const a = document.createElement('a');
            a.href = %s; a.download = arguments[0];
            document.body.appendChild(a); a.click(); a.remove();"""
        blob = link % "URL.createObjectURL(new Blob(['written by the page'], {type: 'text/plain'}))"
        cases = [
            # The same attachment three times: each time WebKit's own handling
            # either removed the user's file or wrote over it.
            ('frame attachment', None, export),
            ('frame attachment again', None, export),
            ('frame attachment a third time', None, export),
            ('<a download> of a blob over the user\'s file', 'report.xlsx', blob),
            ('<a download> of a blob, a launcher', 'run.desktop', blob),
            ('<a download> of a blob, a shell profile', 'profile', blob),
            ('<a download> of a data: address', 'report.xlsx', link % "'data:text/plain,written%20by%20the%20page'"),
        ]
        for what, name, action in cases:
            with self.subTest(what):
                for old in os.listdir(self.downloads):
                    os.unlink(os.path.join(self.downloads, old))
                with open(os.path.join(self.downloads, 'report.xlsx'), 'wb') as f:
                    f.write(USERS_OWN)
                before = self.files()
                self.svc.forget_requests()
                if action == export:
                    self.c.script("const f = document.createElement('iframe'); f.className = 'export-frame';"
                                  "f.src = arguments[0]; document.body.appendChild(f);", export)
                    # The service answered the frame; what WebKit makes of the
                    # answer comes after.
                    wait_until(lambda: any(q['target'] == '/export' for q in self.svc.requests()),
                               what='the export request')
                else:
                    self.c.script(action, name)
                time.sleep(SETTLE_S)
                self.assertEqual(self.files(), before)
                self.assert_page_works()
                self.c.script("document.querySelectorAll('.export-frame').forEach((f) => f.remove())")

    def test_top_frame_navigations_leave_the_page_working(self):
        # An unknown own path is answered with the page itself.
        for target in ['ornave://localhost/nonexistent', 'ornave://localhost/a/b/c.js', 'ornave://localhost/%00']:
            with self.subTest(target=target):
                self.c.script('window.__before = 1; location.href = arguments[0]', target)
                wait_until(lambda: self.c.script("return window.__before === undefined && "
                                                 "document.readyState === 'complete' && !!window.__ornaveHost"),
                           what='a new document')
                # The page itself, drawn, and its bridge answering.
                wait_until(lambda: self.c.script("return document.querySelector('#app').children.length > 0"),
                           what='the page drawn')
                self.assertEqual(self.c.call('rec_stop'), {'ok': None})
                self.c.script("location.href = 'ornave://localhost/index.html'")
                self.c.wait_for_page()

    def test_a_form_sent_to_the_web_sends_nothing(self):
        self.svc.forget_requests()
        self.c.script("""window.__violations = [];
            document.addEventListener('securitypolicyviolation', (e) => __violations.push(e.violatedDirective));
            window.__stays = 1;
            const f = document.createElement('form');
            f.method = 'post'; f.action = arguments[0];
            const i = document.createElement('input');
            i.name = 'secret'; i.value = 'typed by the user';
            f.appendChild(i); document.body.appendChild(f);
            f.submit();""", self.svc.base_url + '/form-target')
        wait_until(lambda: self.c.script('return __violations.length > 0'), what='the refusal')
        self.assertEqual(self.c.script('return __violations'), ['form-action'])
        self.assertEqual(self.c.script('return window.__stays'), 1)
        self.assertEqual([q for q in self.svc.requests() if q['target'] == '/form-target'], [])
        self.assert_page_works()


if __name__ == '__main__':
    unittest.main()
