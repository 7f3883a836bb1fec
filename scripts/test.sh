#!/usr/bin/env bash
# Installs what is missing, builds the fuzz targets and runs each on its seeds
# for a bounded time, then builds with the sanitizers and runs every test,
# and the unit tests once more under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

# The service's real shutdown action refuses to power this machine off while
# this is set; tests configure harmless stand-ins anyway.
export QV_FORBID_SYSTEM_SHUTDOWN=1

bash scripts/bootstrap.sh

jobs=$(nproc)
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/run_fuzzers.sh build/fuzz "${QV_FUZZ_SECONDS:-20}"

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# The unit tests again under ThreadSanitizer: the service's threads share
# tables, logs and UPS data, and a race must fail the run.
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs"
