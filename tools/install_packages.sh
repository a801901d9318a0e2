#!/bin/sh
# Installs the Debian packages that a script needs (tools/packages.txt) when
# any of them is missing, saying first which ones; with sudo when not run as
# root. Where apt-get is not available it stops with the list to install.
#
#     tools/install_packages.sh run|test|ci
set -e
group=$1
list=$(sed -n "s/^$group: *//p" "$(dirname "$0")/packages.txt")
[ -n "$list" ] || { echo "install_packages.sh: no group '$group' in tools/packages.txt" >&2; exit 2; }
missing=""
if command -v dpkg-query >/dev/null 2>&1; then
  for p in $list; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing="$missing $p"
  done
else
  # Not a Debian system: only the tools the build cannot do without are looked for.
  for c in cmake c++ make; do command -v "$c" >/dev/null 2>&1 || missing="$missing $c"; done
fi
[ -n "$missing" ] || exit 0
if ! command -v apt-get >/dev/null 2>&1; then
  echo "Missing:$missing" >&2
  echo "Please install these packages (Debian names; other systems call them alike): $list" >&2
  exit 1
fi
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends $missing ||
  { $SUDO apt-get update && $SUDO apt-get install -y --no-install-recommends $missing; }
