#!/bin/sh
# Builds the browser page into web/dist/: the converter compiled to
# WebAssembly with emscripten (embedded in melkon.js, so that the page also
# works when opened from the file system), and the page's own files.
set -e
cd "$(dirname "$0")"
# emcc runs on node and needs the Debian node modules (acorn) on its path.
export NODE_PATH="${NODE_PATH:-/usr/share/nodejs}"
EMCC="${EMCC:-emcc}"
mkdir -p dist out/obj
# The converter's sources, the native build's warnings as errors, exceptions
# on (a fatal error throws and is caught at the end of the run).
CXXFLAGS="-std=c++20 -O2 -fexceptions -Wall -Wextra -Werror -I../src"
objs=""
for src in ../src/*/*.cpp wasm_api.cpp; do
  case "$src" in ../src/main.cpp) continue ;; esac
  obj="out/obj/$(echo "$src" | sed 's|^\.\./src/||; s|/|_|g; s|\.cpp$|.o|')"
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find ../src -name '*.h' -newer "$obj" | head -1)" ]; then
    echo "emcc $src"
    "$EMCC" $CXXFLAGS -c "$src" -o "$obj"
  fi
  objs="$objs $obj"
done
"$EMCC" -O2 -fexceptions $objs -o dist/melkon.js \
  -sMODULARIZE=1 -sEXPORT_NAME=createMelkon -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1 \
  -sENVIRONMENT=web,node -sEXPORTED_FUNCTIONS=_melkon_new,_melkon_delete,_melkon_arg,_melkon_file,_melkon_run,_melkon_part,_melkon_part_size,_malloc,_free
cp page/index.html page/app.js page/style.css dist/
# The example song, for the page's button (a script, as a file cannot be
# fetched when the page is opened from the file system).
{
  echo "// The example song of melkon and its signature file."
  printf "window.melkonExample = {zmdName: 'example.ZMD', sigName: 'example.sig',\n  zmd: '%s',\n  sig: '%s'};\n" \
    "$(base64 -w0 ../examples/example.ZMD)" "$(base64 -w0 ../examples/example.sig)"
} > dist/example.js
echo "Built web/dist/ ($(cat dist/* | gzip -9 | wc -c) bytes gzip-compressed)"
