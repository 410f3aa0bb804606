#!/usr/bin/env bash
# Builds Quorvane and runs every test. Exits non-zero on any failure.
# Extra arguments go to ctest (for example: ./test.sh -L model).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"

bash scripts/setup-debian.sh

# Let a fresh clone in another folder reuse the compiler cache.
export CCACHE_BASEDIR="$here"
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}

build="${QUORVANE_BUILD_DIR:-$here/build}"
jobs="$(nproc)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release ${QUORVANE_CMAKE_ARGS:-}
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600 "$@"
