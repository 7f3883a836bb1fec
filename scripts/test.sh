#!/usr/bin/env bash
# Installs what is missing, builds the fuzz targets and runs each on its seeds
# for a bounded time, then builds with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh

jobs=$(nproc)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/run_fuzzers.sh build/fuzz "${QV_FUZZ_SECONDS:-20}"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"
