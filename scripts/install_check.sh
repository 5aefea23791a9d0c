#!/usr/bin/env bash
# Installs a built tree (default ./build) into a temporary prefix and builds a
# small C client against the installed encoder library, once through
# pkg-config and once through the CMake package, then runs both.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
pcdir=$(dirname "$(find "$prefix" -name vuk1enc.pc | head -n 1)")
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir vuk1enc)
test -L "$libdir/libvuk1enc.so" && test -L "$libdir/libvuk1enc.so.2"
# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror tests/install/enc_client.c -o "$prefix/enc_client" \
  $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs vuk1enc) -Wl,-rpath,"$libdir"
"$prefix/enc_client"
cmake -S tests/install -B "$prefix/client-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$prefix/client-build" >/dev/null
"$prefix/client-build/enc_client_cmake"
echo "install check: the installed tree builds and runs a client"
