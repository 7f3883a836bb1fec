#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and nothing else.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  lld                               # a faster linker for the many test programs
  clang libclang-rt-14-dev          # fuzz targets (libFuzzer + ASan runtime)
  libgtest-dev googletest           # unit and integration tests
  socat                             # loopback peers in tests
  strace                            # proves which unit tests start no thread
  universal-ctags                   # finds names two unit test files of a module define
  python3-aiosmtpd                  # SMTP server peer for the mail library's tests
  libssl-dev openssl                # STARTTLS in the mail library; test certificates
  media-types                       # /etc/mime.types: attachment content types
  snmpd snmp                        # SNMP agent peer for the SNMP transport's tests
  libsnmp-dev snmptrapd             # the SNMP agent host (AgentX subagent); trap receiver in its tests
  libusb-1.0-0-dev                  # the USB kit transport (libusb-1.0)
  systemd                           # systemd-analyze verify checks the unit configure writes
  qt6-base-dev                      # the tray agent's icon and menu (Qt 6 Widgets)
  xvfb xauth trayer x11-utils       # the tray agent's test: a display, a system tray, xwininfo
  xdotool                           # the tray agent's test opens the icon's menu as a user would
  alsa-utils                        # aplay: the console's alarm sound
  iproute2                          # ip: the member-group test sets up a network namespace of its own
  desktop-file-utils                # desktop-file-validate checks the tray agent's and the console's desktop entries
  passwd                            # useradd, groupadd: the tray tests make a group and users of their own
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
  echo "bootstrap: packages are missing and this is not root; install them: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
