#!/usr/bin/env bash
# Makes the README's picture, docs/images/power_scope_on_battery.png: the
# console's power scope while the simulated UPS runs on battery.
#
# It runs the demo (scripts/run.sh, which builds what is missing) in a network
# namespace of its own, so that its service's port 3069 is not this machine's,
# makes the mains fail, waits for event 24 (power failure), then starts the
# console under Xvfb in its screenshot mode (QV_SCREENSHOT_DIR): it connects,
# saves a PNG of each main view and ends. The power scope's is kept; the demo
# is stopped. As root, like scripts/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${QV_PRIVATE_NETWORK:-}" != "1" ]; then
    exec bash scripts/private_network.sh bash "$0" "$@"
fi
# Seconds each step may take.
step_seconds=${QV_PICTURE_SECONDS:-120}

demo=build/default/demo
picture=docs/images/power_scope_on_battery.png
run_out=$(mktemp)
shots=$(mktemp -d)
run_pid=""
finish() {
    if [ -n "$run_pid" ] && kill -0 "$run_pid" 2>/dev/null; then
        kill -TERM "$run_pid" 2>/dev/null || true
        wait "$run_pid" 2>/dev/null || true
    fi
    rm -rf "$run_out" "$shots"
}
trap finish EXIT
fail() {
    echo "readme_picture: $1" >&2
    tail -n 20 "$run_out" >&2 || true
    exit 1
}
# Waits until the demo's output holds a line matching the pattern.
await() {
    local waited=0
    until grep -q "$1" "$run_out"; do
        kill -0 "$run_pid" 2>/dev/null || fail "the demo ended while waiting for $2"
        [ "$waited" -lt $((step_seconds * 10)) ] || fail "no $2 within $step_seconds s"
        sleep 0.1
        waited=$((waited + 1))
    done
}

# Without DISPLAY the demo starts no console of its own.
env -u DISPLAY bash scripts/run.sh >"$run_out" 2>&1 &
run_pid=$!
await '^No display' "demo service"
echo "mains off" >"$demo/upssim.ctl"
await '^event 24:' "event 24 (power failure) after \"mains off\""

mkdir -p "$demo/console-home" "$(dirname "$picture")"
HOME="$demo/console-home" XDG_CONFIG_HOME="$demo/console-home" QT_QPA_PLATFORM=xcb \
    QV_SCREENSHOT_DIR="$shots" timeout "$step_seconds" \
    xvfb-run -a -s "-screen 0 1024x768x24" "$demo/root/Bin/Quorvex" /nologo 127.0.0.1 ||
    fail "the console did not run to its end under Xvfb"
[ -s "$shots/console_power_scope.png" ] || fail "the console saved no picture of the power scope"
cp "$shots/console_power_scope.png" "$picture"
echo "readme_picture: $picture"
