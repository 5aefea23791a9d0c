#!/usr/bin/env bash
# Installs a built tree (default ./build) into a temporary prefix and builds a
# small C client against each installed library, once through pkg-config and
# once through the CMake package, then runs them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for lib in vuk1enc vuk1dec; do
  pcdir=$(dirname "$(find "$prefix" -name $lib.pc | head -n 1)")
  libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir $lib)
  test -L "$libdir/lib$lib.so" && test -L "$libdir/lib$lib.so.2"
  client=${lib#vuk1}_client
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror tests/install/$client.c -o "$prefix/$client" \
    $(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs $lib) -Wl,-rpath,"$libdir"
  "$prefix/$client"
done
cmake -S tests/install -B "$prefix/client-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$libdir" >/dev/null
cmake --build "$prefix/client-build" >/dev/null
"$prefix/client-build/enc_client_cmake"
"$prefix/client-build/dec_client_cmake"
echo "install check: the installed tree builds and runs a client"
