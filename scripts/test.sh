#!/usr/bin/env bash
# Installs what is missing, then:
#  1. builds the run command's preset and runs the main job in its bounded
#     check mode (scripts/run.sh --check), so a broken first command of the
#     README fails here too;
#  2. builds the fuzz targets and runs each on its seeds, within a bounded
#     total time;
#  3. builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
#     every test;
#  4. builds the unit tests and the threaded integration tests with
#     ThreadSanitizer and runs them again.
set -euo pipefail
cd "$(dirname "$0")/.."

# The service's real shutdown action refuses to power this machine off while
# this is set; tests configure harmless stand-ins anyway.
export QV_FORBID_SYSTEM_SHUTDOWN=1

started=$SECONDS
stage() { echo "=== $1 ($((SECONDS - started)) s so far)"; }

bash scripts/bootstrap.sh
jobs=$(nproc)
# Integration tests spend most of their time waiting on real time, so more
# of them run at once than there are cores.
test_jobs=$(( jobs > 8 ? jobs : 8 ))

stage "the main job's check"
bash scripts/run.sh --check

stage "fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
bash scripts/run_fuzzers.sh build/fuzz --total "${QV_FUZZ_TOTAL_SECONDS:-120}"

stage "tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$test_jobs"

# The service's threads share tables, logs and UPS data, and core's polling
# threads share its request slots: a race must fail the run.
stage "unit and threaded integration tests under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$test_jobs"

stage "done"
