#!/usr/bin/env bash
# Builds vantel and its benchmark (Release) and prints the benchmark's
# tables: whole runs of the built program against a plain copy of the same
# bytes, on the disk and in /dev/shm; the bytes a run reads and writes; its
# waits for the disk, and its time when each is held 50 ms; the cost per
# archive; under wine (--wine PATH/vantel.exe, such as the one that
# tools/windows_test.sh builds in build-test-windows); its peak memory; and
# the whole run against a reference split written for the purpose (whose
# files are checked to be the run's, byte for byte) and against the copy.
#
#   bash tools/bench.sh [--wine PATH/vantel.exe] [folder for scratch files]
#
# (--rounds N for another number of runs per figure than 5, --samples for
# every run's time after the tables, --vantel PATH for another program.)
#
# The scratch folder (by default the build folder, build-bench) must be on
# the disk to be measured and have about 1.6 GiB free; /dev/shm needs about
# 2.1 GiB. The benchmark makes a folder of its own in each and removes it.
# strace is needed for the counts and the held flushes, wine for --wine.
# About three and a half minutes here: the runs whose flushes are held, and
# the runs against the reference.
set -euo pipefail
args=()
while [ $# -gt 0 ]; do
  case $1 in
    --wine | --vantel) args+=("$1" "$(realpath -m -- "$2")"); shift 2 ;;
    --rounds) args+=("$1" "$2"); shift 2 ;;
    -*) args+=("$1"); shift ;;
    *) args+=("$(realpath -m -- "$1")"); shift ;;
  esac
done
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVANTEL_TESTS=OFF >/dev/null
cmake --build build-bench -j 4 >/dev/null
exec build-bench/bench/vantel_bench "${args[@]}"
