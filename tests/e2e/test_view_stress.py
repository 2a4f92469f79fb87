"""The signed-in window under load: the views toggled agent, chart, chat and
back hundreds of times, with a workspace switch every 50 toggles, while
asynchronous bridge calls (answered by task threads with objects from the
fake service) and a steady stream of synchronous ones are in flight, and a
reload in the middle with calls still unanswered. The client stays up, every
call the page can still see settles exactly once with the right value, and
the client exits with 0 when its window closes."""

import unittest

from signed_in import SignedInCase, wait_until

# Runs in the page: `toggles` steps (every 50th a workspace switch, the others
# view toggles), `calls` asynchronous calls spread over them, synchronous
# calls every few milliseconds; answers with counts. Two phases of 260 steps
# make 510 view toggles.
PHASE = r"""
const [toggles, calls, done] = arguments;
const host = window.__ornaveHost;
const W = { jwt: 'tok', orgId: 'ws-2' };
const settled = new Map();
const wrong = [];
let switches = 0;
const settle = (id, what) => settled.set(id, (settled.get(id) || 0) + 1) && what !== true && wrong.push([id, what]);
let issued = 0;
const fire = () => {
  const id = 'a' + issued++;
  const cmd = issued % 2 ? 'get_departments' : 'get_positions';
  host.call(cmd, W).then(
    (v) => settle(id, cmd === 'get_departments' ? Array.isArray(v && v.departments) : !!(v && v.positions)),
    (e) => settle(id, 'rejected: ' + e.message));
};
let syncIssued = 0;
const sync = setInterval(() => {
  for (const cmd of ['window|inner_size', 'app|version']) {
    const id = 's' + syncIssued++;
    host.call(cmd, {}).then(
      (v) => settle(id, cmd === 'app|version' ? typeof v === 'string' : typeof (v && v.width) === 'number'),
      (e) => settle(id, 'rejected: ' + e.message));
  }
}, 4);
// chat -> agent -> chart -> agent -> chat; a workspace switch starts in chat.
const order = ['depttoggle', 'gridtoggle', 'gridtoggle', 'depttoggle'];
let step = 0;
let t = 0;
const next = () => {
  if (t === toggles) {
    clearInterval(sync);
    const until = Date.now() + 60000;
    const check = () => {
      const want = issued + syncIssued;
      if (settled.size < want && Date.now() < until) return setTimeout(check, 20);
      done({ toggles: t, switches, issued, syncIssued, settled: settled.size,
             twice: [...settled.values()].filter((n) => n !== 1).length, wrong: wrong.slice(0, 5) });
    };
    return check();
  }
  t++;
  if (t % 50 === 0) {
    // The switcher lists the workspaces other than the current one.
    const row = document.querySelector('#sbws .sb-ws-row[data-switch]');
    if (row) { row.click(); step = 0; switches++; }
  } else {
    document.getElementById(order[step % 4]).click();
    step++;
  }
  const share = Math.ceil(calls / toggles);
  for (let i = 0; i < share && issued < calls; i++) fire();
  setTimeout(next, 40);
};
next();
"""


class ViewStressTest(SignedInCase):
    profiles = ('org_live',)

    def phase(self, toggles, calls):
        self.c.driver.set_script_timeout(180)
        got = self.c.async_script(PHASE, toggles, calls)
        self.assertEqual(got['toggles'], toggles)
        self.assertEqual(got['switches'], toggles // 50)
        self.assertEqual(got['issued'], calls)
        self.assertGreater(got['syncIssued'], 100)
        self.assertEqual(got['settled'], got['issued'] + got['syncIssued'], got)
        self.assertEqual(got['twice'], 0)
        self.assertEqual(got['wrong'], [])

    def test_views_toggled_under_bridge_load_with_a_reload(self):
        self.sign_in()
        self.phase(260, 500)
        # A reload with answers still on their way to the page that asked.
        self.q("for (let i = 0; i < 200; i++) window.__ornaveHost.call('get_departments', {jwt: 'tok', orgId: 'ws-2'})")
        self.c.driver.refresh()
        self.c.wait_for_page()
        wait_until(lambda: self.q("return !!document.querySelector('.shell #convos')"), what='main window')
        self.phase(260, 500)
        self.assertEqual(self.c.call('session_secret_delete'), {'ok': None})
        self.c.driver.close()
        self.assertEqual(self.c.exit_code(), 0)


if __name__ == '__main__':
    unittest.main()
