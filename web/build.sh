#!/bin/sh
# Builds the browser page into web/dist/: the converter compiled to
# WebAssembly with emscripten (embedded in melkon.js, so that the page also
# works when opened from the file system), the page's own files and the
# example song.
set -e
cd "$(dirname "$0")"
# emcc runs on node and needs the Debian node modules (acorn) on its path.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
export EMCC="${EMCC:-emcc}"
mkdir -p dist out/obj
# The native build's warnings as errors; exceptions on, as a fatal error
# throws and the end of the run catches it.
export CXXFLAGS="-std=c++20 -O2 -fexceptions -Wall -Wextra -Werror -I../src"
srcs=$(ls ../src/*/*.cpp wasm_api.cpp)
obj_of() { echo "out/obj/$(echo "$1" | sed 's|^\.\./src/||; s|/|_|g; s|\.cpp$|.o|')"; }
# An object is made again when its source or any header is newer.
stale=""
for src in $srcs; do
  obj=$(obj_of "$src")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find ../src . -name '*.h' -newer "$obj" | head -1)" ]; then
    stale="$stale $src"
  fi
done
if [ -n "$stale" ]; then
  echo "emcc: $(echo $stale | wc -w) files"
  for src in $stale; do echo "$src $(obj_of "$src")"; done |
    xargs -P "${JOBS:-4}" -n 2 sh -c '"$EMCC" $CXXFLAGS -c "$0" -o "$1"'
fi
objs=""
for src in $srcs; do objs="$objs $(obj_of "$src")"; done
"$EMCC" -O2 -fexceptions $objs -o dist/melkon.js \
  -sMODULARIZE=1 -sEXPORT_NAME=createMelkon -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 \
  -sENVIRONMENT=web,node \
  -sEXPORTED_FUNCTIONS=_melkon_new,_melkon_delete,_melkon_arg,_melkon_file,_melkon_run,_melkon_part,_melkon_part_size,_malloc,_free
cp page/index.html page/app.js page/style.css dist/
# The example song, for the page's button (a script, as a file cannot be
# fetched when the page is opened from the file system).
{
  echo "// The example song of melkon and its signature file."
  printf "window.melkonExample = {zmdName: 'example.ZMD', sigName: 'example.sig',\n  zmd: '%s',\n  sig: '%s'};\n" \
    "$(base64 -w0 ../examples/example.ZMD)" "$(base64 -w0 ../examples/example.sig)"
} > dist/example.js
echo "Built web/dist/: $(ls dist | tr '\n' ' ')($(cat dist/* | gzip -9 | wc -c) bytes gzip-compressed)"
