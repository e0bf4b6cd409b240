#!/usr/bin/env bash
# Cross-builds vantel.exe and its unit tests for Windows with mingw-w64,
# warnings as errors, runs the unit tests under wine, then the end-to-end
# tests of the POSIX build (build-test-plain) against vantel.exe under wine.
# The end-to-end tests that the Windows build cannot pass (POSIX permission
# bits, owners, links and FIFOs; faults at calls that wineserver makes, out
# of strace's sight) skip themselves, told by VANTEL_TEST_WINDOWS_BUILD.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
dir=build-test-windows
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVANTEL_WERROR=ON -DVANTEL_TESTS=ON -DVANTEL_GTEST_SOURCE=/usr/src/googletest -DVANTEL_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"

# A wine of the build's own, with a temporary folder of its own in the build
# folder (Debian's wine keeps its server's socket there, and every wine
# process must be given the same one to find that server), its server kept
# running and warmed up before any test, so that no test waits on wine's own
# processes starting.
export WINEPREFIX=$PWD/$dir/wineprefix WINEDEBUG=-all
wine_tmp=$PWD/$dir/tmp
mkdir -p "$WINEPREFIX" "$wine_tmp"
export VANTEL_WINE_TMPDIR=$wine_tmp  # for tools/wine-vantel
TMPDIR=$wine_tmp wineserver -k 2>/dev/null || true
trap 'TMPDIR=$wine_tmp wineserver -k 2>/dev/null || true' EXIT
warm_up() {
  TMPDIR=$wine_tmp wineserver -p
  (TMPDIR=$wine_tmp setsid wine cmd /c exit </dev/null >/dev/null 2>&1 &)
  for _ in $(seq 1 60); do
    TMPDIR=$wine_tmp timeout 20 wine cmd /c exit </dev/null >/dev/null 2>&1 && break
    sleep 1
  done
}
warm_up
# A new prefix's registry lives in the server's memory until the server
# saves it, which a busy server may not do for a minute or more; the tests
# that play a crash of the whole system kill the server, and the next one
# would start from the registry on the disk. So the server is stopped once,
# which saves it, and started again; without the mount manager's service
# in it, wine's services never start, and every volume serial reads 0.
TMPDIR=$wine_tmp wineserver -k
TMPDIR=$wine_tmp wineserver -w 2>/dev/null || true
if ! grep -q 'Services\\\\MountMgr' "$WINEPREFIX/system.reg"; then
  echo "wine's registry in $WINEPREFIX is not whole: the mount manager's service is missing" >&2
  exit 1
fi
warm_up

echo "== unit tests of the Windows build, under wine"
(cd "$dir" && TMPDIR=$wine_tmp ctest --output-on-failure --timeout 600) | tee "$dir/ctest.log"

echo "== end-to-end tests of vantel.exe, under wine"
export VANTEL_EXE=$PWD/$dir/vantel.exe VANTEL_TEST_BINARY=$PWD/tools/wine-vantel VANTEL_TEST_WINDOWS_BUILD=1
rm -f "$dir/fault-summary.txt"
: >"$dir/e2e.log"
plain=build-test-plain/tests
# Each test decides for itself what the Windows build can be put through
# (VANTEL_TEST_WINDOWS_BUILD).
for binary in run_test refusal_test cli_test run_lock_test guard_test; do
  "$plain/$binary" --gtest_brief=1 | tee -a "$dir/e2e.log"
done
VANTEL_FAULT_SUMMARY=$PWD/$dir/fault-summary.txt "$plain/fault_test" --gtest_brief=1 | tee -a "$dir/e2e.log"
