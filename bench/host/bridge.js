// Injected (test builds) at document start in both hosts: times bridge calls
// from the page and reports through the mark channel. The page's timer steps
// are coarse (1 ms in WebKitGTK, printed as timerResolution), so 10,000
// sequential calls in batches of 50 give the median, and single calls are
// timed by the host's clock instead: a "bridge-tick" mark after each of 3,000
// calls, whose arrival times the host prints in microseconds; one interval is
// one call's round trip plus one mark (the same in both hosts).
(async () => {
  const host = window.__ornaveHost;
  const mark = window.__ornaveMark;
  await new Promise((r) => setTimeout(r, 300));
  for (let i = 0; i < 200; i++) await host.call('rec_stop', {});  // warm-up
  const batch = 50, batches = 200;  // 10,000 calls
  const perBatch = [];
  for (let b = 0; b < batches; b++) {
    const s = performance.now();
    for (let i = 0; i < batch; i++) await host.call('rec_stop', {});
    perBatch.push((performance.now() - s) / batch);
  }
  perBatch.sort((a, b) => a - b);
  mark({ mark: 'bridge-tick' });
  for (let i = 0; i < 3000; i++) {
    await host.call('rec_stop', {});
    mark({ mark: 'bridge-tick' });
  }
  // The measure alone: 3,000 marks with no call between, each after the
  // previous one's message has been handed over (a turn of the page's loop),
  // so one interval is one mark's cost in that host.
  for (let i = 0; i < 3000; i++) {
    mark({ mark: 'mark-tick' });
    await new Promise((r) => queueMicrotask(r));
  }
  const at = (xs, q) => xs[Math.min(xs.length - 1, Math.floor(xs.length * q))];
  const mid = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
  // One burst lasts a few tens of milliseconds, and bursts of the same
  // process vary by half (one scheduling hiccup doubles one): two warm-up
  // bursts, then the median of 25, in both hosts. Each burst is split where
  // the page has posted its last call: before it the page's own cost and the
  // host's keeping up, after it what the host still had to answer.
  const concurrent = 1000;
  const bursts = [], posted = [];
  for (let k = 0; k < 27; k++) {
    const s = performance.now();
    const calls = Array.from({ length: concurrent }, () => host.call('check_update', {}));
    const p = performance.now();
    await Promise.all(calls);
    if (k >= 2) {
      bursts.push(performance.now() - s);
      posted.push(p - s);
    }
  }
  const asyncMs = mid(bursts);
  const postedMs = mid(posted);
  const tailMs = mid(bursts.map((b, i) => b - posted[i]));
  let res = Infinity, last = performance.now();
  for (let i = 0; i < 100000; i++) { const n = performance.now(); if (n > last) { res = Math.min(res, n - last); last = n; } }
  mark({ mark: 'bridge', median: at(perBatch, 0.5), concurrent, asyncMs, postedMs, tailMs, timerResolution: res, batch });
})();
