#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the monitoring
# service Voltsentinel against a simulated XCP UPS on a pseudo-terminal.
#
# It lays out an install root in build/default/demo/root (Bin with the
# programs and libraries, Config with the settings for the simulated UPS
# written through libconfigure, the window rules and the event table), starts
# the simulator with its control
# input on a FIFO, starts "Voltsentinel /RUN" in the foreground and stops both
# on Ctrl-C.
#
# Where a display exists (DISPLAY is set) it also starts the console,
# Bin/Quorvex, connected to the service.
#
# --check (or QV_RUN_CHECK=1) is its bounded check, which the test command
# runs: the same build and the same demo, then it makes the mains fail
# through the control FIFO, waits for event 24 (power failure), brings them
# back, waits for event 25 (power restored); where xvfb-run is installed it
# starts the console under Xvfb for a few seconds, which saves a PNG of each
# main view and of every built dialog command's window, opened from its
# menu, under build/default/screenshots (listed in the output); then it
# stops everything and exits 0. It exits non-zero with the reason when a
# step does not happen in time.
#
# Nothing here can shut this computer down: the install root's
# local shutdown runs a stand-in script that only notes its steps, and
# QV_FORBID_SYSTEM_SHUTDOWN=1 makes the service refuse any command that would
# power off, reboot or log out this machine.
set -euo pipefail
export QV_FORBID_SYSTEM_SHUTDOWN=1
cd "$(dirname "$0")/.."

check=${QV_RUN_CHECK:-0}
for argument in "$@"; do
    case "$argument" in
        --check) check=1 ;;
        *) echo "usage: bash scripts/run.sh [--check]" >&2; exit 2 ;;
    esac
done
# Seconds each step of the check may take.
step_seconds=${QV_RUN_CHECK_SECONDS:-90}

bash scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

build=build/default
demo=$build/demo
root=$demo/root
control=$demo/upssim.ctl
mkdir -p "$demo"

sim_pid=""
service_pid=""
console_pid=""
stop_all() {
    trap - INT TERM EXIT
    if [ -n "$console_pid" ] && kill -0 "$console_pid" 2>/dev/null; then
        kill -TERM "$console_pid" 2>/dev/null || true
        wait "$console_pid" 2>/dev/null || true
    fi
    if [ -n "$service_pid" ] && kill -0 "$service_pid" 2>/dev/null; then
        kill -TERM "$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
        kill -TERM "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    exec 3>&- 2>/dev/null || true
    rm -f "$control"
}
trap stop_all INT TERM EXIT

# The simulator reads its control commands from a FIFO that this script keeps
# open, so that each "echo ... > upssim.ctl" adds a command without ending it.
rm -f "$control"
mkfifo -m 0600 "$control"
exec 3<>"$control"
: >"$demo/upssim.out"
"$build/Bin/upssim" --protocol xcp --log "$demo/upssim.log" <"$control" >"$demo/upssim.out" 2>&1 &
sim_pid=$!

pty=""
for _ in $(seq 1 100); do
    if grep -q '^READY$' "$demo/upssim.out"; then
        pty=$(sed -n 's/^PTY //p' "$demo/upssim.out")
        break
    fi
    if ! kill -0 "$sim_pid" 2>/dev/null; then
        break
    fi
    sleep 0.1
done
if [ -z "$pty" ]; then
    echo "The simulated UPS did not start; see $demo/upssim.out" >&2
    exit 1
fi

# The service's serial port list shows the simulator's pty as COM1, so the
# console's communication settings can detect the UPS by that name.
ports=$(pwd)/$demo/ports
rm -rf "$ports"
mkdir -p "$ports/class/ttyS0" "$ports/dev"
ln -s ../../devices/simulated "$ports/class/ttyS0/device"
ln -s "$pty" "$ports/dev/ttyS0"
export QV_TTY_CLASS_DIR=$ports/class QV_TTY_DEVICE_DIR=$ports/dev

# The install root as "cmake --install" lays it out, then its settings for a
# serial XCP UPS on the simulator's pty, written as an installer writes them:
# through the root's own Bin/libconfigure.so (ConfigureSystem).
cmake --install "$build" --prefix "$root" >/dev/null
"$build/tools/qv_setup_install" --root "$root" --device "$pty"

if [ "$check" = 1 ]; then
    # The check: the service's output goes to a file that the steps watch.
    service_out=$demo/service.out
    : >"$service_out"
    "$root/Bin/Voltsentinel" /RUN >"$service_out" 2>&1 &
    service_pid=$!
    fail() {
        echo "run check FAILED: $1" >&2
        echo "--- service output ($service_out):" >&2
        tail -n 40 "$service_out" >&2 || true
        echo "--- simulator output ($demo/upssim.out):" >&2
        tail -n 20 "$demo/upssim.out" >&2 || true
        exit 1
    }
    # Waits until the service's output holds a line matching the pattern.
    await() {
        local pattern=$1 what=$2 waited=0
        while ! grep -q "$pattern" "$service_out"; do
            kill -0 "$service_pid" 2>/dev/null || fail "the service ended while waiting for $what"
            [ "$waited" -lt $((step_seconds * 10)) ] || fail "no $what within $step_seconds s"
            sleep 0.1
            waited=$((waited + 1))
        done
        echo "run check: $(grep -m1 "$pattern" "$service_out")"
    }
    # The simulator answers every control command with OK or ERR.
    control() {
        local before
        before=$(grep -c '^\(OK\|ERR\)' "$demo/upssim.out" || true)
        echo "$1" >"$control"
        for _ in $(seq 1 50); do
            [ "$(grep -c '^\(OK\|ERR\)' "$demo/upssim.out" || true)" -gt "$before" ] && break
            sleep 0.1
        done
        tail -n 1 "$demo/upssim.out" | grep -q '^OK' || fail "the simulator did not take \"$1\""
    }
    echo "run check: service started from $root against $pty"
    control "mains off"
    await '^event 24:' "event 24 (power failure) after \"mains off\""
    control "mains on"
    await '^event 25:' "event 25 (power restored) after \"mains on\""
    if command -v xvfb-run >/dev/null; then
        # The console on a virtual display: it connects, lets the first
        # notifications arrive, saves each main view and ends.
        shots=$build/screenshots
        rm -rf "$shots"
        console_out=$demo/console.out
        mkdir -p "$demo/console-home"
        if ! HOME="$demo/console-home" XDG_CONFIG_HOME="$demo/console-home" QT_QPA_PLATFORM=xcb \
             QV_SCREENSHOT_DIR="$shots" QV_SCREENSHOT_COMMANDS=built timeout "$step_seconds" \
             xvfb-run -a -s "-screen 0 1024x768x24" "$root/Bin/Quorvex" /nologo 127.0.0.1 >"$console_out" 2>&1; then
            tail -n 20 "$console_out" >&2
            fail "the console did not run to its end under Xvfb"
        fi
        for view in power_scope control_room historical; do
            [ -s "$shots/console_$view.png" ] || { tail -n 20 "$console_out" >&2; fail "no screenshot of the $view view"; }
            echo "run check: console screenshot $shots/console_$view.png"
        done
        # Every built dialog command opened from its menu and saved.
        if grep -E '^(command disabled|dialog not)' "$console_out" >&2; then
            fail "a dialog command did not open its window"
        fi
        while read -r _ id path; do
            [ -s "$path" ] || fail "no screenshot of dialog $id"
            echo "run check: dialog $id screenshot $path"
        done < <(grep '^dialog: ' "$console_out" || true)
    else
        echo "run check: xvfb-run is not installed; the console was not started"
    fi
    kill -TERM "$service_pid" 2>/dev/null || true
    for _ in $(seq 1 150); do
        kill -0 "$service_pid" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$service_pid" 2>/dev/null; then
        fail "the service did not stop within 15 s of SIGTERM"
    fi
    status=0
    wait "$service_pid" || status=$?
    service_pid=""
    [ "$status" -eq 0 ] || fail "the service exited with status $status"
    if grep -q 'Sanitizer\|runtime error' "$service_out"; then
        fail "the service reported a sanitizer error"
    fi
    echo "run check passed"
    exit 0
fi

cat <<EOF

Simulated XCP UPS on $pty (command log: $demo/upssim.log); the service lists
it as the serial port COM1 (port folders in $ports, see docs/settings.md).
Voltsentinel runs from $root; its events are printed below.

Make the mains fail and come back (in another terminal, from $(pwd)):
    echo "mains off" > $control
    echo "mains on"  > $control
Other commands: "battery low on", "alarm <n> on", "silent on" (see sim/README.md).
When a shutdown countdown runs out, the local shutdown only notes its steps
in $root/Log/shutdown_action.log.
A simulated member computer (another terminal; Ctrl-D ends it):
    $build/Bin/membersim --address 127.0.0.2 --name member-a
It registers when it starts; type "register" in it to register again.
After the 5-second power-fail delay the service prints
    event 24: Power failure: the UPS is on battery
and records it in its event history ($root/Log/Voltsentinel.log, read by
consoles with requests 17 and 122). The daily data log is in
$root/Log/PGraph/ (one MMDDYYYY.VLG text file a day); syslog has the events too.
Ctrl-C stops the service and the simulator.

EOF

"$root/Bin/Voltsentinel" /RUN &
service_pid=$!
if [ -n "${DISPLAY:-}" ]; then
    echo "Starting the console on display $DISPLAY: $root/Bin/Quorvex 127.0.0.1"
    "$root/Bin/Quorvex" 127.0.0.1 >"$demo/console.out" 2>&1 &
    console_pid=$!
else
    echo "No display (DISPLAY is not set): the console is not started."
    echo "From a desktop session: $root/Bin/Quorvex 127.0.0.1"
fi
wait "$service_pid" || true
service_pid=""
