#!/usr/bin/env bash
# Builds vantel twice (a Release build at -O3, and a build at -O2 with
# AddressSanitizer and UndefinedBehaviorSanitizer), with warnings as errors,
# and runs every test in both builds (the DOS interop test among them, in a
# real DOS); then fuzzes the split and the recovery from a stopped run,
# cross-builds the Windows build and runs its tests under wine, and builds,
# installs and checks the Debian package.
set -euo pipefail
shopt -s inherit_errexit 2>/dev/null || true
cd "$(dirname "$0")/.."

# What the tests need from the system: install whatever is missing.
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/xxhash.h ] || need+=(libxxhash-dev)
compgen -G '/usr/lib/*/faketime/libfaketime.so.1' >/dev/null || need+=(libfaketime)
command -v strace >/dev/null || need+=(strace)
command -v clang++ >/dev/null || need+=(clang)
compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null || need+=(libclang-rt-dev)
command -v dosbox >/dev/null || need+=(dosbox)
command -v lintian >/dev/null || need+=(lintian)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v man >/dev/null || need+=(man-db)
command -v gzip >/dev/null || need+=(gzip)
command -v systemd-analyze >/dev/null || need+=(systemd)
[ -f /usr/share/bash-completion/bash_completion ] || need+=(bash-completion)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix)
command -v wine >/dev/null || need+=(wine wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
# The remount tests' file systems: loop-mounted images and a FUSE mount.
command -v mkfs.ext4 >/dev/null || need+=(e2fsprogs)
command -v losetup >/dev/null || need+=(mount)
command -v mkfs.btrfs >/dev/null || need+=(btrfs-progs)
command -v mkfs.xfs >/dev/null || need+=(xfsprogs)
command -v bindfs >/dev/null || need+=(bindfs)
# An access list on the diary's folder, for the owners test.
command -v setfacl >/dev/null || need+=(acl)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}" >/dev/null
  else
    echo "missing packages: ${need[*]} (run as root, or install them)" >&2
    exit 1
  fi
fi

# The tests keep their scratch folders in a temporary folder of this run's
# own (wine and lintian get theirs in their build folders), and every name
# they make carries this run's id; the end of this script checks, from here
# on, that they left nothing (tools/leftovers.sh).
run_tmp=$PWD/build-test-tmp
rm -rf "$run_tmp" build-test-leftovers
mkdir -p "$run_tmp" build-test-leftovers
export TMPDIR=$run_tmp
VANTEL_TEST_RUN=$(date +%Y%m%d%H%M%S)-$$
export VANTEL_TEST_RUN
export VANTEL_TEST_RUN_LOG=$PWD/build-test-leftovers/processes.log
bash tools/leftovers.sh record build-test-leftovers/before.txt
finish() {
  local status=$?
  echo "== what the tests left"
  bash tools/leftovers.sh check build-test-leftovers/before.txt "$run_tmp" || status=1
  exit "$status"
}
trap finish EXIT

jobs=$(nproc)
total=0
for config in plain sanitize; do
  dir=build-test-$config
  summary=$PWD/$dir/fault-summary.txt
  rm -f "$summary"
  flags=(-DVANTEL_WERROR=ON -DVANTEL_TESTS=ON)
  if [ $config = sanitize ]; then
    flags+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTEL_SANITIZE=ON)
  else
    flags+=(-DCMAKE_BUILD_TYPE=Release)
  fi
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests, $config build"
  (cd "$dir" && VANTEL_FAULT_SUMMARY=$summary ctest -j "$jobs" --output-on-failure --timeout 1200) |
    tee "$dir/ctest.log"
  count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' "$dir/ctest.log")
  total=$((total + ${count:-0}))
done

# The fuzz target, under AddressSanitizer and UndefinedBehaviorSanitizer, for
# about a minute from the seed corpus.
echo "== fuzzing the split"
CXX=clang++ cmake -S . -B build-test-fuzz -G Ninja -DVANTEL_FUZZ=ON -DVANTEL_TESTS=OFF -DVANTEL_BENCH=OFF >/dev/null
cmake --build build-test-fuzz -j "$jobs"
rm -rf build-test-fuzz/corpus && mkdir -p build-test-fuzz/corpus
build-test-fuzz/fuzz_split -max_total_time="${VANTEL_FUZZ_SECONDS:-60}" -print_final_stats=1 \
  build-test-fuzz/corpus tests/fuzz_corpus > build-test-fuzz/fuzz.log 2>&1 || {
  tail -50 build-test-fuzz/fuzz.log
  echo "the fuzz target found a fault" >&2
  exit 1
}
fuzz_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' build-test-fuzz/fuzz.log)

# The recovery, as long again: arbitrary journals and run records over
# drives that hold a diary, archives and other files. Its scratch folder
# carries the process's id, so that one left by a sanitizer's report goes
# too.
echo "== fuzzing the recovery"
rm -rf build-test-fuzz/corpus-recovery && mkdir -p build-test-fuzz/corpus-recovery
build-test-fuzz/fuzz_recovery -max_total_time="${VANTEL_FUZZ_SECONDS:-60}" -print_final_stats=1 \
  -dict=tests/fuzz_recovery.dict -artifact_prefix=build-test-fuzz/ \
  build-test-fuzz/corpus-recovery tests/fuzz_recovery_corpus \
  > build-test-fuzz/fuzz-recovery.log 2>&1 &
fuzz_pid=$!
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
rm -rf /dev/shm/vantel-recovery-"$fuzz_pid"-* "${TMPDIR:-/tmp}"/vantel-recovery-"$fuzz_pid"-*
if [ "$fuzz_status" != 0 ]; then
  tail -50 build-test-fuzz/fuzz-recovery.log
  echo "the recovery fuzz target found a fault (its input: build-test-fuzz/crash-*)" >&2
  exit 1
fi
recovery_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' build-test-fuzz/fuzz-recovery.log)

echo "== the Windows build"
bash tools/windows_test.sh
count=$(sed -n 's/.*tests passed, 0 tests failed out of \([0-9]*\).*/\1/p' build-test-windows/ctest.log)
total=$((total + ${count:-0}))
for n in $(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\.$/\1/p' build-test-windows/e2e.log); do
  total=$((total + n))
done

echo "== the Debian package"
bash tools/package_test.sh

echo "== what the suite proved"
for config in plain sanitize; do
  echo "fault injection, $config build:"
  sed 's/^/  /' "build-test-$config/fault-summary.txt"
done
echo "Windows build under wine: 3 unit-test binaries and the end-to-end tests (build-test-windows/e2e.log), and"
sed 's/^/  /' build-test-windows/fault-summary.txt
echo "fuzzing: $fuzz_runs inputs split at random current months, no line lost, duplicated or misplaced"
echo "fuzzing: $recovery_runs recoveries from arbitrary journals and run records, no line lost, no file but the run's own changed"
echo "tests: $total passed, 0 failed"
