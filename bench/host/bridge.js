// Injected (test builds) at document start: times bridge calls from the page and
// reports through the mark channel. Timer resolution in the page is coarse, so
// each sample is a batch of 50 sequential calls (20 µs steps).
(async () => {
  const host = window.__ornaveHost;
  const mark = window.__ornaveMark;
  await new Promise((r) => setTimeout(r, 300));
  for (let i = 0; i < 200; i++) await host.call('rec_stop', {});  // warm-up
  const batch = 50, batches = 200;  // 10,000 calls
  const t = [];
  for (let b = 0; b < batches; b++) {
    const s = performance.now();
    for (let i = 0; i < batch; i++) await host.call('rec_stop', {});
    t.push((performance.now() - s) / batch);
  }
  t.sort((a, b) => a - b);
  const concurrent = 1000;
  const s = performance.now();
  await Promise.all(Array.from({ length: concurrent }, () => host.call('check_update', {})));
  const asyncMs = performance.now() - s;
  let res = Infinity, last = performance.now();
  for (let i = 0; i < 100000; i++) { const n = performance.now(); if (n > last) { res = Math.min(res, n - last); last = n; } }
  mark({ mark: 'bridge', median: t[batches / 2], p99: t[Math.floor(batches * 0.99)], concurrent, asyncMs, timerResolution: res, batch });
})();
