#!/usr/bin/env bash
# Installs what is missing, then:
#  1. builds the run command's preset and runs the main job in its bounded
#     check mode (scripts/run.sh --check), so a broken first command of the
#     README fails here too;
#  2. builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs
#     every test;
#  3. runs the test programs that start threads again, built with
#     ThreadSanitizer (and proves that the other unit tests start none);
#  4. runs each fuzz target on its seeds, within a bounded total time.
# The ThreadSanitizer and fuzz builds run at a lower priority while the
# ASan tests run: most of those wait on real time and leave the cores idle.
set -euo pipefail
cd "$(dirname "$0")/.."

# The service's real shutdown action refuses to power this machine off while
# this is set; tests configure harmless stand-ins anyway.
export QV_FORBID_SYSTEM_SHUTDOWN=1

started=$SECONDS
stage() { echo "=== $1 ($((SECONDS - started)) s so far)"; }

background=""
stop_background() {
  if [ -n "$background" ] && kill -0 "$background" 2>/dev/null; then
    kill -- "-$background" 2>/dev/null || kill "$background" 2>/dev/null || true
    wait "$background" 2>/dev/null || true
  fi
}
trap stop_background EXIT

bash scripts/bootstrap.sh
# Integration and peer tests run each in a network namespace of their own.
if ! unshare --net true 2>/dev/null && ! unshare --net --map-root-user true 2>/dev/null; then
  echo "test: cannot create a network namespace (run as root, or allow user namespaces)" >&2
  exit 1
fi
jobs=$(nproc)
# Integration tests spend most of their time waiting on real time, so more
# of them run at once than there are cores.
test_jobs=$(( jobs > 8 ? jobs : 8 ))

stage "the main job's check"
bash scripts/run.sh --check

stage "build with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
# A module's unit test files are compiled together: no name may be defined twice.
python3 scripts/check_test_names.py build/asan
cmake --build --preset asan -j "$jobs"

stage "tests under AddressSanitizer and UndefinedBehaviorSanitizer (ThreadSanitizer and fuzz builds beside them)"
cmake --preset tsan >/dev/null
cmake --preset fuzz >/dev/null
mkdir -p build
later_builds_log=build/later-builds.log
set -m   # the background builds get their own process group, so a failure stops all of them
( nice -n 15 cmake --build --preset tsan -j "$jobs" &&
  nice -n 15 cmake --build --preset fuzz -j "$jobs" ) >"$later_builds_log" 2>&1 &
background=$!
set +m
ctest --preset asan -j "$test_jobs"
bash scripts/check_threaded_tests.sh build/asan

stage "waiting for the ThreadSanitizer and fuzz builds"
if ! wait "$background"; then
  background=""
  tail -n 60 "$later_builds_log" >&2
  echo "test: the ThreadSanitizer or fuzz build failed (whole log: $later_builds_log)" >&2
  exit 1
fi
background=""

# The service's threads share tables, logs and UPS data, and core's polling
# threads share its request slots: a race must fail the run.
stage "threaded tests under ThreadSanitizer"
ctest --preset tsan -j "$test_jobs"

stage "fuzz targets"
bash scripts/run_fuzzers.sh build/fuzz --total "${QV_FUZZ_TOTAL_SECONDS:-120}"

stage "done"
