#!/usr/bin/env bash
# Builds the diff engine's fuzz targets with clang in BUILD_DIR and runs each
# for SECONDS from the seed corpus. Exits non-zero on a build failure or on
# anything the fuzzers find.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:?usage: run-fuzz.sh BUILD_DIR [SECONDS]}"
seconds="${2:-12}"

mkdir -p "$build"
if ! { CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug &&
       cmake --build "$build" -j 2; } >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  exit 1
fi

for name in delta object; do
  work="$build/corpus-$name"
  mkdir -p "$work" "$build/findings"
  # A scratch corpus, so that the run never writes into the repository.
  cp -n "$here/corpus/$name"/* "$work"/ 2>/dev/null || true
  echo "fuzz_diff_$name: ${seconds}s"
  "$build/fuzz_diff_$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/findings/$name-" \
    "$work" 2>&1 | grep -E "^(#[0-9]+ +DONE|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)" || true
  # libFuzzer's own exit status is lost in the pipe; findings tell instead.
  if compgen -G "$build/findings/$name-*" >/dev/null; then
    echo "fuzz_diff_$name found a failing input:" "$build/findings/$name-"*
    exit 1
  fi
done
