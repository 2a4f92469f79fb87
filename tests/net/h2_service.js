#!/usr/bin/env node
// A service that answers over HTTP/2 only, for the client's tests of what
// differs there, run as tests/support/service_process.h runs the fake
// service: its scenario names the certificate and key to serve; it prints
// where it listens and ends when its standard input closes.
//
//   h2_service.js --scenario s.json   ({"cert": "…pem", "key": "…pem"})
//   GET /head?bytes=N      a head with N bytes of filler fields, then "{}"
//   GET /trailers?bytes=N  "{}", then trailers of N bytes of filler fields
//   GET /body?bytes=N      N bytes of body, its length announced
'use strict';
const fs = require('fs');
const http2 = require('http2');

const scenario = JSON.parse(fs.readFileSync(process.argv[process.argv.indexOf('--scenario') + 1], 'utf8'));
const server = http2.createSecureServer({
  cert: fs.readFileSync(scenario.cert),
  key: fs.readFileSync(scenario.key),
  // Nothing here bounds what it sends: the client's bound is under test.
  maxSendHeaderBlockLength: 1 << 30,
});

function fillers(prefix, bytes) {
  const fields = {};
  for (let i = 0, at = 0; at < bytes; ++i, at += 1000) fields[`${prefix}${i}`] = 'f'.repeat(1000 - prefix.length - 8);
  return fields;
}

server.on('stream', (stream, headers) => {
  const url = new URL(headers[':path'], 'https://service');
  const bytes = Number(url.searchParams.get('bytes') || 0);
  stream.on('error', () => {});
  try {
    if (url.pathname === '/head') {
      stream.respond({ ':status': 200, 'content-type': 'application/json', ...fillers('x-f', bytes) });
      stream.end('{}');
    } else if (url.pathname === '/body') {
      stream.respond({ ':status': 200, 'content-length': String(bytes) });
      stream.end(Buffer.alloc(bytes, 98));
    } else if (url.pathname === '/trailers') {
      stream.respond({ ':status': 200, 'content-type': 'application/json' }, { waitForTrailers: true });
      stream.on('wantTrailers', () => stream.sendTrailers(fillers('x-t', bytes)));
      stream.end('{}');
    } else {
      stream.respond({ ':status': 404 });
      stream.end();
    }
  } catch {
    stream.close();
  }
});
server.on('sessionError', () => {});
server.listen(0, '127.0.0.1', () =>
  process.stdout.write(`${JSON.stringify({ base_url: `https://127.0.0.1:${server.address().port}` })}\n`),
);
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
