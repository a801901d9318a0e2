#!/bin/sh
# Builds the browser page and runs its tests in headless Chromium, installing
# what they need when it is missing: the Debian packages of the group "web"
# in tools/packages.txt, npm, and the browser driver from npm.
set -e
cd "$(dirname "$0")"
../tools/install_packages.sh web
if ! command -v npm >/dev/null 2>&1; then
  # Debian's node has npm apart; a node from elsewhere brings its own.
  SUDO=""
  if [ "$(id -u)" != "0" ]; then SUDO="sudo"; fi
  echo "Installing: npm"
  $SUDO apt-get install -y --no-install-recommends npm || { $SUDO apt-get update && $SUDO apt-get install -y --no-install-recommends npm; }
fi
# The browser driver runs on Node.js 20 or later (Debian 12's own nodejs is 18).
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "web/test.sh: the browser tests need Node.js 20 or later; found $(node --version 2>/dev/null || echo none)." >&2
  exit 1
fi
if [ ! -f node_modules/playwright-core/package.json ]; then
  echo "Installing the browser driver (npm ci: playwright-core)"
  npm ci --no-audit --no-fund
fi
./build.sh
# The tests compare the page's files with the native build's.
if [ -z "${MELKON_BINARY:-}" ] && [ ! -x ../build-tests/melkon ]; then
  (cd .. && cmake -S . -B build-tests >/dev/null && cmake --build build-tests --target melkon -j"$(nproc 2>/dev/null || echo 2)")
fi
node test/browser_test.js
