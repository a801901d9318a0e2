#!/bin/sh
# Builds the browser page and runs its tests in headless Chromium, installing
# what they need when it is missing: emscripten, Chromium, a Japanese font
# for the messages, node and npm, and the browser driver from npm.
set -e
cd "$(dirname "$0")"
SUDO=""
if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed"; }
need=""
command -v emcc >/dev/null 2>&1 || need="$need emscripten"
[ -n "${CHROMIUM:-}" ] || command -v chromium >/dev/null 2>&1 || need="$need chromium"
installed fonts-ipafont-gothic || need="$need fonts-ipafont-gothic"
command -v node >/dev/null 2>&1 || need="$need nodejs"
command -v npm >/dev/null 2>&1 || need="$need npm"
if [ -n "$need" ]; then
  echo "Installing:$need"
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086
  $SUDO apt-get install -y $need || { $SUDO apt-get update && $SUDO apt-get install -y $need; }
fi
if [ ! -f node_modules/playwright-core/package.json ]; then
  echo "Installing the browser driver (npm ci: playwright-core)"
  npm ci --no-audit --no-fund
fi
./build.sh
node test/browser_test.js
