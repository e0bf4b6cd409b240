#!/usr/bin/env bash
# Builds vantel and its benchmark, then prints the table of speed and memory
# for diaries of 1, 64 and 512 MiB. Needs about 2 GiB free in the scratch
# folder (first argument; default: a folder under /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVANTEL_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
scratch=${1:-$(mktemp -d /tmp/vantel-bench-XXXXXX)}
build-bench/bench/vantel_bench "$scratch/run" 1 64 512
rm -rf "$scratch"
