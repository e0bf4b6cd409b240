#!/usr/bin/env bash
# Shows that the power-cut explorer (tests/crash_state_test.cpp) notices a
# flush that never happens, and that each wait of a run for the disk is
# needed. For each of them, a scratch copy of the sources is built with
# that one wait answering 0 without flushing anything (or with one of its
# files left out, or the wrong file flushed); the explorer, with the sample
# it runs in the test command, must find a lost or doubled line, a step by
# hand or an ended run's work not on the disks in every copy. Prints, for
# each, whether it was caught and by which state. First, a copy left as it
# is ("unchanged") must show no fault at all: else a mutant's fault may be
# the program's own.
#
#     bash tools/crash_mutants.sh [scratch folder [name...]]
#
# Run as root, so that the explorer's drives are on tmpfs. Takes some
# minutes: each copy is built, and explored up to its first fault.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(realpath -m "${1:-build-mutants}")
shift || true
rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR=$work/tmp VANTEL_CRASH_FIRST=1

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
  local fault='^(a line lost|a line doubled|needs a step by hand|a file not the run.s own changed|a run that ended left)'
  if [ "$name" = unchanged ]; then
    if grep -qE "$fault" "$log" || [ "$failed" != 0 ]; then
      echo "$name: THE PROGRAM AS IT IS SHOWS A FAULT: the mutants' results tell nothing (see $log)"
      grep -h -B1 -E "$fault" "$log" | grep -v '^--$' | head -6 | sed 's/^/    /'
      return 1
    fi
    echo "$name: no fault"
    rm -rf "$dir"
    return 0
  fi
  if ! grep -qE "$fault" "$log"; then
    if [ "$failed" = 0 ]; then echo "$name: NOT CAUGHT"; else echo "$name: the explorer failed (see $log)"; fi
    return 1
  fi
  echo "$name: caught"
  grep -h '^power cuts' "$log" | sed 's/^/    /'
  grep -h -B1 -E "$fault" "$log" | grep -v '^--$' | head -6 | sed 's/^/    /'
  rm -rf "$dir"
}

# The flushes that answer 0 and flush nothing.
skips() {
  cat >>platform/dos.h <<'EOF'

namespace dos {
inline int skip_sync_folder(const char*) { return 0; }
inline int skip_fsync(stream*) { return 0; }
inline int skip_sync_together(const sync_target*, std::size_t n, int* results = nullptr) {
    for (std::size_t i = 0; results != nullptr && i < n; ++i) results[i] = 0;
    return 0;
}
// The k-th call alone flushes nothing.
inline int skip_nth_sync_folder(const char* path, int k) {
    static int calls = 0;
    return ++calls == k ? 0 : sync_folder(path);
}
}  // namespace dos
EOF
}

# In the file $1, replaces $2 (which must be there once) by $3.
edit() {
  skips
  python3 -c '
import sys
path, old, new = sys.argv[1:4]
s = open(path).read()
assert s.count(old) == 1, (path, old)
open(path, "w").write(s.replace(old, new))
' "$@"
}

declare -A what
names=()
add() { names+=("$1"); what[$1]=$2; }
add unchanged "nothing: the program as it is"
add journal-and-draft "the journal's first line, its folder and the record's draft"
add record-placed "the record in place"
add journal-lines "the journal's lines"
add commit-flush "the archives, the new diary, both folders and the commit's draft"
add commit-flush-no-archives "the commit's flush without the archives"
add commit-flush-no-new-diary "the commit's flush without the new diary"
add commit-flush-no-drive-a "the commit's flush without drive A:'s folder"
add commit-flush-no-diary-folder "the commit's flush without the diary's folder"
add commit-flush-no-draft "the commit's flush without the commit's draft"
add commit-flush-wrong-file "the commit's flush of the journal in each archive's place"
add commit-placed "the commit in place"
add leftovers "the deletions of the journal and VANTEL.OLD, with the rename"
add record-deleted "the record's deletion"
add carry-flush "the new diary's flush after the carry"
add editor-copy-flush "the new diary's flush after the entries of an editor's copy (a finish)"
add old-made-again "the folder's flush after VANTEL.OLD is made again (a finish)"
add record-flush "the record's own flush, which the carry and the take-back wait for"
add old-deleted "the folder's flush of VANTEL.OLD's deletion (the take-back)"

make_mutant() {
  case $1 in
    unchanged) ;;
    journal-and-draft) edit driver/journal.cpp 'dos::sync_together(flush, 3)' 'dos::skip_sync_together(flush, 3)' ;;
    record-placed) edit driver/run_record.cpp 'return dos::sync_folder(path) == 0 ? record_placed' 'return dos::skip_nth_sync_folder(path, 1) == 0 ? record_placed' ;;
    commit-placed) edit driver/run_record.cpp 'return dos::sync_folder(path) == 0 ? record_placed' 'return dos::skip_nth_sync_folder(path, 2) == 0 ? record_placed' ;;
    journal-lines) edit driver/journal.cpp 'dos::sync_together(flush, 2, results);' 'dos::skip_sync_together(flush, 2, results);' ;;
    commit-flush) edit driver/commit.cpp 'dos::sync_together(flush.data(), flush.size(), results.data())' 'dos::skip_sync_together(flush.data(), flush.size(), results.data())' ;;
    commit-flush-no-archives) edit driver/vantel.cpp 'for (const written_file& f : made.written) {' 'for (const written_file& f : made.written) { if (&f != &made.written[0]) continue;' ;;
    commit-flush-no-new-diary) edit driver/vantel.cpp 'for (const written_file& f : made.written) {' 'for (const written_file& f : made.written) { if (&f == &made.written[0]) continue;' ;;
    commit-flush-no-drive-a) edit driver/vantel.cpp 'static_cast<const char*>(journal_path), ' '' ;;
    commit-flush-no-diary-folder) edit driver/vantel.cpp 'static_cast<const char*>(journal_path), new_diary}' 'static_cast<const char*>(journal_path)}' ;;
    commit-flush-no-draft) edit driver/commit.cpp 'flush.push_back(t);
    std::vector<int> results' 'std::vector<int> results' ;;
    commit-flush-wrong-file) edit driver/vantel.cpp 't.id = f.id;' 't.id = f.id; if (&f != &made.written[0]) { t.dos_path = journal_path; dos::identify(journal_path, &t.id); }' ;;
    leftovers) edit driver/replacement.cpp 'dos::sync_together(folders, 2)' 'dos::skip_sync_together(folders, 2)' ;;
    record-deleted) edit driver/run_record.cpp '    return dos::sync_folder(path);
}' '    return dos::skip_sync_folder(path);
}' ;;
    carry-flush) edit driver/replacement.cpp 'ok = dos::fsync(fp) == 0 && ok;' 'ok = dos::skip_fsync(fp) == 0 && ok;' ;;
    editor-copy-flush) edit driver/finish.cpp 'ok = dos::fsync(fp) == 0 && ok;' 'ok = dos::skip_fsync(fp) == 0 && ok;' ;;
    old-made-again) edit driver/finish.cpp 'made_here && dos::sync_folder(names.old) != 0' 'made_here && dos::skip_sync_folder(names.old) != 0' ;;
    record-flush) edit driver/run_record.cpp 'dos::fsync(fp) == 0) && ok;' 'dos::skip_fsync(fp) == 0) && ok;' ;;
    old-deleted) edit driver/commit.cpp 'remove_old_diary(back, diary);' 'remove_old_diary(back, diary, deletion_flush::by_caller);' ;;
    *) return 1 ;;
  esac
}

status=0
chosen=("$@")
[ ${#chosen[@]} -gt 0 ] || chosen=("${names[@]}")
for name in "${chosen[@]}"; do
  echo "== $name: ${what[$name]}"
  mutant "$name" make_mutant "$name" || status=1
done
rm -rf "$work"
exit "$status"
