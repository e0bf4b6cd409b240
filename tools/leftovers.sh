#!/usr/bin/env bash
# What a run of the test command (tools/test.sh) left behind.
#
#   leftovers.sh record LIST            notes what /tmp and /dev/shm hold now
#   leftovers.sh check LIST SCRATCH     lists what the run left, and fails if
#                                       it left anything
#
# The run's tests keep their scratch folders in SCRATCH, a temporary folder
# (TMPDIR) of the run's own: anything still in it is a leftover. In the
# system's /tmp and /dev/shm, which other processes on the machine use too,
# only names are compared with the LIST noted at the start, and of the new
# ones only those that are this run's own are reported:
#   - names that carry this run's id (VANTEL_TEST_RUN), as every folder that
#     the tests name does (tests/scratch.cpp, tests/fuzz_split.cpp);
#   - libfaketime's clock objects, /dev/shm/faketime_shm_<pid> and
#     /dev/shm/sem.faketime_sem_<pid>, of a process that a test started:
#     the tests note each one, with the time from its start to its end
#     (VANTEL_TEST_RUN_LOG), and an object is this run's when that pid was
#     one of them at the time the object was made;
#   - mounts on folders in SCRATCH, and loop devices of image files there;
#   - the folder of the wine server of this checkout's prefix, when wine
#     put it in /tmp rather than under the TMPDIR that it was given
#     (/tmp/.wine-<uid>/server-<dev>-<inode>, /tmp/wine-*/server-...).
# The Windows build's unit tests make theirs in wine's own temporary folder,
# inside the prefix: those of this run are reported too.
# Ignored, as other processes make them: every other new name (other
# programs' temporary files; the scratch folders and faketime objects of
# test runs of other checkouts, which lack this run's id and pids; glibc's
# half-made semaphores, sem.XXXXXX, whose maker cannot be told; wine's folder
# /tmp/.wine-<uid>, which every wine of the account shares).
set -euo pipefail
windows=$(cd "$(dirname "$0")/.." && pwd)/build-test-windows

entries() {
  local dir
  for dir in /tmp /dev/shm /tmp/.wine-"$(id -u)" /tmp/wine-*; do
    if [ -d "$dir" ]; then find "$dir" -mindepth 1 -maxdepth 1 -printf '%p\n' 2>/dev/null || true; fi
  done | LC_ALL=C sort -u
}

# Whether a process of the run's log had `pid` when `made` (seconds), with a
# twentieth of a second for the coarse clock of the file times.
started_by_the_run() {
  local pid=$1 made=$2
  [ -n "${VANTEL_TEST_RUN_LOG:-}" ] && [ -f "$VANTEL_TEST_RUN_LOG" ] || return 1
  awk -v pid="$pid" -v made="$made" \
    '$1 == pid && made >= $2 - 0.05 && made <= $3 + 0.05 { found = 1 } END { exit !found }' "$VANTEL_TEST_RUN_LOG"
}

case "${1:-}" in
record)
  entries >"$2"
  ;;
check)
  list=$2 scratch=$3
  left=()
  if [ -d "$scratch" ]; then
    while IFS= read -r path; do left+=("$path"); done < <(find "$scratch" -mindepth 1 -maxdepth 1 -printf '%p\n')
  fi
  server=
  if [ -d "$windows/wineprefix" ]; then
    server=server-$(printf '%x-%x' $(stat -c '%d %i' "$windows/wineprefix"))
  fi
  while IFS= read -r path; do
    name=${path##*/}
    if [ -n "${VANTEL_TEST_RUN:-}" ] && [[ $name == *"vantel-test-$VANTEL_TEST_RUN-"* ]]; then
      left+=("$path")
    elif [[ $path =~ ^/dev/shm/(sem\.faketime_sem_|faketime_shm_)([0-9]+)$ ]]; then
      made=$(stat -c '%.9Y' "$path" 2>/dev/null) || continue
      if started_by_the_run "${BASH_REMATCH[2]}" "$made"; then left+=("$path"); fi
    elif [ -n "$server" ] && [ "$name" = "$server" ]; then
      left+=("$path")
    fi
  done < <(LC_ALL=C comm -13 "$list" <(entries))
  if [ -n "${VANTEL_TEST_RUN:-}" ]; then
    for path in "$windows"/wineprefix/drive_c/users/*/Temp/vantel-test-"$VANTEL_TEST_RUN"-*; do
      [ -e "$path" ] && left+=("$path")
    done
  fi
  # Mounts and loop devices of the remount tests, whose images are in SCRATCH.
  while IFS= read -r path; do left+=("mount on $path"); done < <(
    awk -v s="$scratch/" 'index($5, s) == 1 { print $5 }' /proc/self/mountinfo)
  if command -v losetup >/dev/null; then
    while IFS= read -r line; do left+=("loop device ${line%% *}"); done < <(
      losetup --list --noheadings --output NAME,BACK-FILE 2>/dev/null | awk -v s="$scratch/" 'index($2, s) == 1')
  fi
  if [ ${#left[@]} -gt 0 ]; then
    echo "the tests left behind:" >&2
    printf '  %s\n' "${left[@]}" >&2
    exit 1
  fi
  echo "nothing: $scratch is empty, and /tmp and /dev/shm hold nothing new of this run"
  ;;
*)
  echo "usage: $0 record LIST | check LIST SCRATCH" >&2
  exit 2
  ;;
esac
