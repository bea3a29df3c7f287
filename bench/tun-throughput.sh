#!/bin/sh
# Builds and runs the TUN adapter benchmark (see bench/tun/tun_bench.cpp), as
# root, pinned to the given cores (the build too):
#   bench/tun-throughput.sh [build-dir] [seconds-per-run, default 1.5] [cores, default all]
#                           [TCP congestion control, default cubic]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build-bench"}
cores=${3:-"0-$(($(nproc) - 1))"}
pinned="taskset -c $cores"
$pinned cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
$pinned cmake --build "$build" -j"$($pinned nproc)" --target pellora-tun-bench
exec $pinned "$build/bench/tun/pellora-tun-bench" "${2:-1.5}" "" "${4:-cubic}"
