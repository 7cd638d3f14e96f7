#!/usr/bin/env bash
# Prints benchmark figures. Not a test: nothing here fails on a slow number.
set -uo pipefail
cd "$(dirname "$0")/.."
for b in build/bin/bench_*; do
  [ -x "$b" ] || continue
  echo "=== $b"
  "$b" || echo "($b exited with $?)"
done
for b in bench/*.bench.ts; do
  [ -f "$b" ] || continue
  echo "=== $b"
  npx tsx "$b" || echo "($b exited with $?)"
done
