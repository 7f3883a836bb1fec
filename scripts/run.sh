#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: a simulated UPS on a
# pseudo-terminal. Type control commands (e.g. "mains off", "mains on",
# "quit") at its prompt; its command log is in build/default/demo/upssim.log.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/bootstrap.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"

demo=build/default/demo
mkdir -p "$demo"
echo "Simulated XCP UPS starting; its first line names the pty a driver opens."
echo "Commands: mains off | mains on | battery low on | alarm <n> on | silent on | quit"
echo "Command log: $demo/upssim.log"
exec build/default/Bin/upssim --protocol xcp --log "$demo/upssim.log"
