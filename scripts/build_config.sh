# Sourced by test.sh and demo.sh: the one configuration of each build
# folder, so that either command builds nothing the other has built.
# VUK_SANITIZE=1 selects AddressSanitizer and UndefinedBehaviorSanitizer (in
# build-asan), VUK_TSAN=1 ThreadSanitizer (in build-tsan); otherwise Release
# in build.

# Configures the folder and sets build_dir to it.
configure_build() {
  build_dir=build
  local flags=(-DCMAKE_BUILD_TYPE=Release)
  if [ "${VUK_SANITIZE:-0}" = 1 ]; then
    build_dir=build-asan
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUK_SANITIZE=ON -DVUK_BENCH=OFF)
  elif [ "${VUK_TSAN:-0}" = 1 ]; then
    build_dir=build-tsan
    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUK_TSAN=ON -DVUK_BENCH=OFF)
  fi
  # Where ccache is installed, compiles go through it; paths below the
  # checkout are hashed relative to it, so another checkout of the same
  # sources reuses the objects.
  if command -v ccache >/dev/null; then
    flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
  fi
  cmake -S . -B "$build_dir" -G Ninja "${flags[@]}"
}
