#!/bin/sh
# Builds and runs the AWG worker benchmark (see bench/awg/awg_bench.cpp), as
# root: bench/awg-throughput.sh [build-dir] [seconds-per-run, default 2]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$(nproc)" --target pellora-awg-bench
exec "$build/bench/awg/pellora-awg-bench" "${2:-2}"
