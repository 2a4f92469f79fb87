// Injected by the answers benchmark: the page calls a command whose answer is
// 15 MiB of JSON, 32 times at once, as the page calls any command, and keeps
// none of the values. Marks: "answers-start" once the first call has settled
// (what it sets up for good is part of the start), "answers-done" with how
// many of the 32 succeeded.
(async () => {
  const host = window.__ornaveHost;
  const mark = window.__ornaveMark;
  const args = { jwt: 'tok', orgId: 'w1' };
  const one = () => host.call('get_departments', args).then(() => true, () => false);
  await new Promise((r) => setTimeout(r, 300));
  await one();
  mark({ mark: 'answers-start' });
  await new Promise((r) => setTimeout(r, 1000));
  const settled = await Promise.all(Array.from({ length: 32 }, one));
  mark({ mark: 'answers-done', ok: settled.filter(Boolean).length });
})();
