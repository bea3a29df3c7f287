#!/bin/sh
# Builds and runs the pellora-core benchmark (see bench/core/core_bench.cpp):
#   bench/core-throughput.sh [build-dir] [seconds-per-run, default 1.5] [path]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j3 --target pellora-core-bench
exec "$build/bench/core/pellora-core-bench" "${2:-1.5}" "${3:-}"
