#!/bin/sh
# Builds melkon and converts the example song to examples/out/example.MID.
set -e
cd "$(dirname "$0")"
tools/install_packages.sh run
cmake -S . -B build -DMELKON_TESTS=OFF >/dev/null
cmake --build build --target melkon -j"$(nproc 2>/dev/null || echo 2)" >/dev/null
mkdir -p examples/out
./build/melkon examples/example.ZMD -o examples/out/example.MID
echo "Wrote examples/out/example.MID"
