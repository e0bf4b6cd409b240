#!/usr/bin/env bash
# Shows that the power-cut explorer (tests/crash_state_test.cpp) notices a
# flush that never happens. For each folder sync of the program (each call
# of dos::sync_folder in driver/ and support/), a scratch copy of the
# sources is built with that one call answering 0 without flushing
# anything; one more copy has the archives' and the temporary diary's
# fsync flush the journal instead of the file written. The explorer, with
# the sample it runs in the test command, must fail on every copy. Prints,
# for each, whether it was caught and by which states.
#
#     bash tools/crash_mutants.sh [scratch folder]
#
# Run as root, so that the explorer's drives are on tmpfs. Takes some
# minutes: each copy is built.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(realpath -m "${1:-build-mutants}")
rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp

# file:line of each call, comments left out.
mapfile -t sites < <(grep -n 'dos::sync_folder(' driver/*.cpp support/*.cpp | grep -v '^[^:]*:[0-9]*: *//')

mutant() {  # name, then a command run in the copy
  local name=$1
  shift
  local dir=$work/$name
  mkdir -p "$dir"
  tar --exclude='./build*' -cf - . | tar -xf - -C "$dir"
  (cd "$dir" && "$@") || { echo "$name: the copy could not be made"; return 1; }
  { cmake -S "$dir" -B "$dir/build" -G Ninja -DVANTEL_TESTS=ON -DVANTEL_BENCH=OFF -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$dir/build" -j "$(nproc)" --target vantel crash_state_test vantel_keep_links; } >"$dir/build.log" 2>&1 ||
    { echo "$name: the copy does not build (see $dir/build.log)"; return 1; }
  # The shards side by side, as the test command runs them.
  local log=$dir/explorer.log
  local shard pids=() failed=0
  for shard in 0 1 2 3; do
    "$dir/build/tests/crash_state_test" --gtest_filter="*/$shard" >"$log.$shard" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  cat "$log".? >"$log"
  if ! grep -q '^power cuts' "$log"; then
    echo "$name: the explorer did not run (see $log)"
    return 1
  fi
  if ! grep -qE '^(a line lost|a line doubled|needs a step by hand|a file not the run.s own changed|a run that ended left)' "$log"; then
    if [ "$failed" = 0 ]; then echo "$name: NOT CAUGHT"; else echo "$name: the explorer failed (see $log)"; fi
    return 1
  fi
  echo "$name: caught"
  grep -h '^power cuts' "$log" | sed 's/^/    /'
  grep -h -A1 '^the state\|^after the state' "$log" | grep -v '^--$' | head -6 | sed 's/^/    /'
  rm -rf "$dir"
}

skip_sync() {  # file, line
  cat >>platform/dos.h <<'EOF'

namespace dos {
// A folder sync that flushes nothing.
inline int skip_sync_folder(const char*) { return 0; }
}  // namespace dos
EOF
  sed -i "$2s/dos::sync_folder(/dos::skip_sync_folder(/" "$1"
}

flush_journal_instead() {
  python3 - <<'EOF'
p = 'driver/split_diary.cpp'
s = open(p).read()
old = 'const bool synced = dos::fsync(stream) == 0;'
assert old in s
s = s.replace(old, '''dos::stream* other = dos::fopen("a:VANTEL.JNL", "a");
    const bool synced = other != nullptr && dos::fsync(other) == 0 && dos::fclose(other) == 0;''')
open(p, 'w').write(s)
EOF
}

status=0
for site in "${sites[@]}"; do
  file=${site%%:*}
  rest=${site#*:}
  line=${rest%%:*}
  code=$(sed -n "${line}p" "$file" | sed 's/^ *//')
  echo "== $file:$line: $code"
  mutant "$(basename "$file" .cpp)-$line" skip_sync "$file" "$line" || status=1
done
echo "== the archives' and the temporary diary's fsync flushing the journal instead"
mutant wrong-file-sync flush_journal_instead || status=1
rm -rf "$work"
exit "$status"
