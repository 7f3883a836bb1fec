#!/usr/bin/env bash
# Runs each libFuzzer target listed by the build on its seeds for a bounded
# time. A crash, leak or timeout fails the run.
#
#   run_fuzzers.sh BUILD_DIR SECONDS          each target for SECONDS
#   run_fuzzers.sh BUILD_DIR --total SECONDS  all targets together for about
#                                             SECONDS (at least 2 s each)
#
# The test command gives the targets a couple of minutes in all; a longer
# search is for people, e.g. "bash scripts/run_fuzzers.sh build/fuzz 600".
set -euo pipefail
build_dir=$1
list="$build_dir/fuzz_targets.txt"
if [ ! -s "$list" ]; then
  echo "fuzz: no targets listed in $list" >&2
  exit 1
fi
targets=$(grep -c '|' "$list" || true)
if [ "${2:-}" = "--total" ]; then
  seconds=$(( ${3:-120} / targets ))
  [ "$seconds" -ge 2 ] || seconds=2
else
  seconds=${2:-20}
fi
echo "fuzz: $targets targets, $seconds s each"
passed=0
failed=0
while IFS='|' read -r target corpus; do
  [ -n "$target" ] || continue
  work=$(mktemp -d)
  seeds=()
  [ -d "$corpus" ] && seeds+=("$corpus")
  if "$build_dir/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -artifact_prefix="$work/" "$work" "${seeds[@]}" >"$work/log" 2>&1; then
    echo "fuzz: $target ok"
    passed=$((passed + 1))
  else
    echo "fuzz: $target FAILED"; tail -n 40 "$work/log"
    failed=$((failed + 1))
  fi
  rm -rf "$work"
done <"$list"
echo "fuzz targets: $passed ok, $failed failing"
[ "$failed" -eq 0 ]
