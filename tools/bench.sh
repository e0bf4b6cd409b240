#!/usr/bin/env bash
# Builds vantel and its benchmark, then prints the table of speed and memory
# for diaries of 1, 64 and 512 MiB. Needs about 2 GiB free in the scratch
# folder (first argument; default /tmp), where it makes and removes a
# folder of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVANTEL_TESTS=OFF >/dev/null
cmake --build build-bench -j "$(nproc)" >/dev/null
build-bench/bench/vantel_bench "${1:-/tmp}" 1 64 512
