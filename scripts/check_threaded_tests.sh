#!/usr/bin/env bash
# ThreadSanitizer runs only the test programs that start threads (those a
# module lists as THREADED): a test program with one thread has nothing to
# race. This check runs every other unit test program of a build once and
# fails when one of them starts a thread, so a threaded test cannot slip
# past ThreadSanitizer unlisted.
#
#   check_threaded_tests.sh BUILD_DIR
set -euo pipefail
build_dir=$1
list="$build_dir/unthreaded_unit_tests.txt"
command -v strace >/dev/null || { echo "check_threaded_tests: strace is missing" >&2; exit 1; }
[ -s "$list" ] || { echo "check_threaded_tests: no list in $list" >&2; exit 1; }

check_one() {
  local path=$1/tests/$2 trace
  if [ ! -x "$path" ]; then
    echo "check_threaded_tests: $path was not built" >&2
    return 1
  fi
  trace=$(mktemp)
  # The program's own outcome is the ASan run's business; only its threads count here.
  timeout 300 strace -f -qq -e trace=clone,clone3 -o "$trace" "$path" >/dev/null 2>&1 || true
  if grep -q CLONE_THREAD "$trace"; then
    rm -f "$trace"
    echo "check_threaded_tests: $2 starts threads; list it as THREADED in its module's CMakeLists.txt" >&2
    return 1
  fi
  rm -f "$trace"
}
export -f check_one

# Several at once: many of these wait on a clock more than they compute.
count=$(grep -c . "$list")
if grep . "$list" | xargs -P 4 -I{} bash -c 'check_one "$0" "$1"' "$build_dir" {}; then
  echo "check_threaded_tests: $count single-threaded unit test programs checked"
else
  exit 1
fi
