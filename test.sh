#!/usr/bin/env bash
# Builds Quorvane and runs every test. Exits non-zero on any failure.
# Extra arguments go to ctest (for example: ./test.sh -L model).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
cd "$here"

bash scripts/setup-debian.sh

# JACK keeps a registry of at most eight servers in shared memory, and a server
# that was killed keeps its slot. With no JACK server running, stale entries
# are cleared so the JACK tests can start theirs.
if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdbus >/dev/null 2>&1; then
    rm -rf /dev/shm/jack-shm-registry /dev/shm/jack-[0-9]* /dev/shm/jack_* 2>/dev/null || true
fi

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
