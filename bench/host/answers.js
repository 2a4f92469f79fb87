// Injected by the answers benchmark: the page calls a command that hands it
// the service's answer whole, 15 MiB of JSON, 32 times at once, as the page
// calls any command, and keeps none of the values. Marks: "answers-start" once the first call has settled
// (what it sets up for good is part of the start), "answers-done" with how
// many of the 32 succeeded and the failures' texts.
(async () => {
  const host = window.__ornaveHost;
  const mark = window.__ornaveMark;
  const args = { jwt: 'tok', orgId: 'w1', body: {} };
  const failures = [];
  const one = () =>
    host.call('connector_discover', args).then(
      (r) => {
        if (r && r.status === 200 && Array.isArray(r.body) && r.body.length > 0) return true;
        failures.push('an answer of another shape');
        return false;
      },
      (e) => {
        failures.push(String((e && e.message) || e));
        return false;
      },
    );
  await new Promise((r) => setTimeout(r, 300));
  await one();
  mark({ mark: 'answers-start' });
  await new Promise((r) => setTimeout(r, 1000));
  const settled = await Promise.all(Array.from({ length: 32 }, one));
  mark({ mark: 'answers-done', ok: settled.filter(Boolean).length, failures: [...new Set(failures)] });
})();
