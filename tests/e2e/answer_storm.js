// Injected by test_answer_storm.py: the page's calls of the storm, as the page
// makes them. Marks: "storm-big" once the large answers have settled, with
// their outcomes; "storm-small" once the small ones have; "storm-after" with
// the outcome of one more call made after both.
(async () => {
  const host = window.__ornaveHost;
  const mark = window.__ornaveMark;
  const outcome = (p) => p.then(() => 'ok', (e) => String((e && e.message) || e));
  await new Promise((r) => setTimeout(r, 300));
  const big = Array.from({ length: 17 }, () =>
    outcome(host.call('connector_discover', { jwt: 'tok', orgId: 'w1', body: {} })),
  );
  const small = Array.from({ length: 5 }, () => outcome(host.call('get_account', { jwt: 'jwt-kim' })));
  const bigDone = Promise.all(big).then((results) => mark({ mark: 'storm-big', results }));
  const smallDone = Promise.all(small).then((results) => mark({ mark: 'storm-small', results }));
  await Promise.all([bigDone, smallDone]);
  mark({ mark: 'storm-after', result: await outcome(host.call('get_account', { jwt: 'jwt-kim' })) });
})();
