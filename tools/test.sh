#!/usr/bin/env bash
# Runs every suite, even after one fails, and exits non-zero if any failed.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=()

step() {
  local name=$1; shift
  echo "=== $name"
  if "$@"; then echo "=== $name: ok"; else echo "=== $name: FAILED"; failed+=("$name"); fi
}

# One throwaway PostgreSQL cluster for the end-to-end suites that use it.
pg_dir=$(mktemp -d /tmp/quillet-pg-XXXXXX)
trap 'bash tools/pg-cluster.sh stop "$pg_dir"' EXIT
bash tools/pg-cluster.sh start "$pg_dir" fast >/dev/null || echo "the PostgreSQL test cluster did not start"
export QUILLET_TEST_PG_DIR=$pg_dir

step "C++ tests" ctest --test-dir build --output-on-failure -j 2 --timeout 600
step "type check" npx tsc --noEmit -p tsconfig.json
step "interface unit tests" npx vitest run
step "packages" bash tools/test-packages.sh
# The end-to-end suite drives Chromium and, under a virtual display, the real host.
step "end-to-end tests" xvfb-run -a -s "-screen 0 1920x1080x24" npx vitest run --config e2e/vitest.config.ts
# The server's protocol, durability, account and page tests once more, on PostgreSQL.
step "server end-to-end tests on PostgreSQL" env QUILLET_TEST_ENGINE=postgresql npx vitest run --config e2e/vitest.config.ts \
  e2e/server-sync.e2e.ts e2e/server-durability.e2e.ts e2e/server-accounts.e2e.ts e2e/server-http.e2e.ts

if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed suites: ${failed[*]}"
  exit 1
fi
echo "All suites passed."
