#!/bin/sh
# Builds and runs the engine start benchmark (see bench/engine/engine_start_bench.cpp):
#   bench/engine-start.sh [build-dir] [starts, default 20]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" --target pellora-engine-start-bench
exec "$build/bench/engine/pellora-engine-start-bench" "${2:-20}"
