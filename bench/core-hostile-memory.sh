#!/bin/sh
# Builds and runs the hostile-client memory benchmark (see
# bench/core/hostile_bench.cpp):
#   bench/core-hostile-memory.sh [build-dir] [hostile clients, default 5000]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j3 --target pellora-core-hostile-bench
exec "$build/bench/core/pellora-core-hostile-bench" "${2:-5000}"
