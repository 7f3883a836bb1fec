#!/usr/bin/env bash
# Runs each libFuzzer target listed by the build for a bounded time on its seeds.
# A crash, leak or timeout fails the run.
set -euo pipefail
build_dir=$1
seconds=${2:-20}
list="$build_dir/fuzz_targets.txt"
if [ ! -s "$list" ]; then
  echo "fuzz: no targets"
  exit 0
fi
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
