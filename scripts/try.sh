#!/usr/bin/env bash
# Tries the client on this desktop against the fake service instead of the
# real one: builds a test-hook build (no sanitizers) of the client and the fake
# service, starts the fake service with its worker and the given profiles, and
# runs the client pointed at both. Closing the window ends both.
#
#   bash scripts/try.sh                       # profiles: auth org org_live dm meetings
#   bash scripts/try.sh auth dm update        # profiles of your choice
#
# Sign in with e-mail: kim@example.com, password "pw 1234". The profiles are
# listed in tests/fake_service/fake_service_profiles.cpp ("update" offers a
# version 99.0.0 whose package fails the checks). Needs what the client needs:
# a display, the desktop session bus and a Secret Service (an unlocked keyring).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${ORNAVE_TRY_BUILD:-build/try}
if [ $# -eq 0 ]; then set -- auth org org_live dm meetings; fi

bash scripts/setup.sh
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORNAVE_TESTS=ON -DORNAVE_TEST_HOOKS=ON >/dev/null
cmake --build "$BUILD" --target ornave fake_service

args=(--worker)
for p in "$@"; do args+=(--profile "$p"); done
# The fake service serves until its standard input closes: when this script
# ends, so does it.
coproc FAKE { exec "$BUILD/tests/fake_service/fake_service" "${args[@]}"; }
read -r ready <&"${FAKE[0]}"
field() { python3 -c 'import json, sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$ready" "$1"; }
base=$(field base_url)
echo "fake service on $base (profiles: $*)" >&2

ORNAVE_TEST_SERVICE_URL="$base" \
ORNAVE_TEST_CA_FILE="$(field ca_file)" \
ORNAVE_TEST_WORKER_URL="$(field worker_url)" \
ORNAVE_TEST_TLS_CERT="$(field server_cert)" \
ORNAVE_TEST_UPDATE_MANIFEST_URL="$base/desktop/portable-latest.json" \
  "$BUILD/src/host/ornave"
