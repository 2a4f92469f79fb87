// Injected (test builds) at document start in both hosts: times bridge calls
// from the page and reports through the mark channel. Each of the 10,000
// sequential calls is timed alone (median and p99 of single calls, in the
// page timer's steps, printed as timerResolution), and the same calls in
// batches of 50 give a median below the timer's step.
(async () => {
  const host = window.__ornaveHost;
  const mark = window.__ornaveMark;
  await new Promise((r) => setTimeout(r, 300));
  for (let i = 0; i < 200; i++) await host.call('rec_stop', {});  // warm-up
  const batch = 50, batches = 200;  // 10,000 calls
  const single = [], perBatch = [];
  for (let b = 0; b < batches; b++) {
    const s = performance.now();
    for (let i = 0; i < batch; i++) {
      const t = performance.now();
      await host.call('rec_stop', {});
      single.push(performance.now() - t);
    }
    perBatch.push((performance.now() - s) / batch);
  }
  single.sort((a, b) => a - b);
  perBatch.sort((a, b) => a - b);
  const at = (xs, q) => xs[Math.min(xs.length - 1, Math.floor(xs.length * q))];
  const concurrent = 1000;
  const s = performance.now();
  await Promise.all(Array.from({ length: concurrent }, () => host.call('check_update', {})));
  const asyncMs = performance.now() - s;
  let res = Infinity, last = performance.now();
  for (let i = 0; i < 100000; i++) { const n = performance.now(); if (n > last) { res = Math.min(res, n - last); last = n; } }
  mark({ mark: 'bridge', median: at(perBatch, 0.5), singleMedian: at(single, 0.5), p99: at(single, 0.99),
         concurrent, asyncMs, timerResolution: res, batch });
})();
