#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: the monitoring
# service Voltsentinel against a simulated XCP UPS on a pseudo-terminal.
#
# It lays out an install root in build/default/demo/root (Bin with the
# programs and libraries, Config with the settings for the simulated UPS, the
# window rules and the event table), starts the simulator with its control
# input on a FIFO, starts "Voltsentinel /RUN" in the foreground and stops both
# on Ctrl-C. Nothing here can shut this computer down: the install root's
# local shutdown runs a stand-in script that only notes its steps, and
# QV_FORBID_SYSTEM_SHUTDOWN=1 makes the service refuse any command that would
# power off, reboot or log out this machine.
set -euo pipefail
export QV_FORBID_SYSTEM_SHUTDOWN=1
cd "$(dirname "$0")/.."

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
stop_all() {
    trap - INT TERM EXIT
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

# The install root: the programs and libraries, then the settings for a
# serial XCP UPS on the simulator's pty (a data-log line every minute).
mkdir -p "$root/Bin"
cp "$build/Bin/Voltsentinel" "$root/Bin/"
cp "$build"/Bin/*.so "$root/Bin/" 2>/dev/null || true
"$build/tools/qv_demo_setup" --root "$root" --device "$pty" --log-interval 60

cat <<EOF

Simulated XCP UPS on $pty (command log: $demo/upssim.log).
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
wait "$service_pid" || true
service_pid=""
