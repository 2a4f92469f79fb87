// The reference for bench/url: Node's built-in URL (the public API, as a
// page or a tool would call it) on the same inputs as url_bench: the URL
// Standard's absolute cases that are valid URLs without a base, and one typical link.
// Prints one line per set: "<name> <URLs per second> <inputs>".
//
//   node node_url.mjs <folder with urltestdata.json> [seconds per set]
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const [dir, seconds = '0.5'] = process.argv.slice(2);
const cases = JSON.parse(readFileSync(join(dir, 'urltestdata.json'), 'utf8')).filter(
  (c) => typeof c === 'object' && (c.base === null || c.base === undefined || c.base === 'about:blank'),
);
const sets = {
  BM_ValidAbsoluteCases: cases.filter((c) => !c.failure && URL.canParse(c.input)).map((c) => c.input),
  BM_TypicalLink: ['https://docs.github.com/en/apps/oauth-apps?tab=settings#scopes'],
};

let sink = 0;
function round(urls) {
  for (const u of urls) sink += new URL(u).href.length;
}

for (const [name, urls] of Object.entries(sets)) {
  if (urls.length === 0) throw new Error(`no inputs for ${name} in ${dir}`);
  // Enough rounds per timing that the clock is read rarely.
  const per = Math.max(1, Math.ceil(2000 / urls.length));
  for (let i = 0; i < per * 50; i++) round(urls);  // warm-up: the JIT and Ada's tables
  let done = 0;
  const start = process.hrtime.bigint();
  const until = start + BigInt(Math.round(Number(seconds) * 1e9));
  let now = start;
  while (now < until) {
    for (let i = 0; i < per; i++) round(urls);
    done += per * urls.length;
    now = process.hrtime.bigint();
  }
  console.log(`${name} ${(done / (Number(now - start) / 1e9)).toFixed(0)} ${urls.length}`);
}
if (sink === 0) console.log('');
