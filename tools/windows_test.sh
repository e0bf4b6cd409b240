#!/usr/bin/env bash
# Cross-builds vantel.exe and its unit tests for Windows with mingw-w64,
# warnings as errors, runs the unit tests under wine, then the end-to-end
# tests of the POSIX build (build-test-plain) against vantel.exe under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
dir=build-test-windows
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVANTEL_WERROR=ON -DVANTEL_TESTS=ON -DVANTEL_GTEST_SOURCE=/usr/src/googletest -DVANTEL_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs"

# A wine of the build's own, its server kept running and warmed up before
# any test, so that no test waits on wine's own processes starting.
export WINEPREFIX=$PWD/$dir/wineprefix WINEDEBUG=-all
mkdir -p "$WINEPREFIX"
wineserver -k 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
(setsid wine cmd /c exit </dev/null >/dev/null 2>&1 &)
for _ in $(seq 1 60); do
  timeout 20 wine cmd /c exit </dev/null >/dev/null 2>&1 && break
  sleep 1
done

echo "== unit tests of the Windows build, under wine"
(cd "$dir" && ctest --output-on-failure --timeout 600) | tee "$dir/ctest.log"

# The end-to-end tests that a Windows host can pass: not those of POSIX
# permission bits, nor the kills at a rename, which wineserver makes
# itself where strace does not see it.
echo "== end-to-end tests of vantel.exe, under wine"
export VANTEL_EXE=$PWD/$dir/vantel.exe VANTEL_TEST_BINARY=$PWD/tools/wine-vantel VANTEL_TEST_WINDOWS_BUILD=1
rm -f "$dir/fault-summary.txt"
plain=build-test-plain/tests
"$plain/run_test" --gtest_brief=1 \
  --gtest_filter='-RunTest.RewrittenDiaryKeepsItsPermissions:RunTest.KilledAtTheReplacementOfTheDiaryIsFinishedByTheNextRun:RunTest.StoppedRunWhoseDiaryWasEditedIsLeftAsItIs' |
  tee "$dir/e2e.log"
"$plain/cli_test" --gtest_brief=1 | tee -a "$dir/e2e.log"
# The tests of the lock decide for themselves what the Windows build can be
# put through (VANTEL_TEST_WINDOWS_BUILD).
"$plain/run_lock_test" --gtest_brief=1 | tee -a "$dir/e2e.log"
VANTEL_FAULT_SUMMARY=$PWD/$dir/fault-summary.txt "$plain/fault_test" --gtest_brief=1 \
  --gtest_filter='FaultTest.EveryReadOfTheDiaryFailingInTurn' | tee -a "$dir/e2e.log"
