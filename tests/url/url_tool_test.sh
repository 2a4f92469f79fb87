#!/usr/bin/env bash
# url_tool: one JSON line per input line, in the shape of the URL test data.
set -euo pipefail
tool=$1
got=$(printf 'HTTPS://User@Example.COM:8443/a b?q#f\nnot a url\n' | "$tool")
want='{"hash":"#f","host":"example.com:8443","hostname":"example.com","href":"https://User@example.com:8443/a%20b?q#f","password":"","pathname":"/a%20b","port":"8443","protocol":"https:","search":"?q","username":"User"}
{"failure":true}'
if [ "$got" != "$want" ]; then
  printf 'got:\n%s\nwant:\n%s\n' "$got" "$want" >&2
  exit 1
fi
