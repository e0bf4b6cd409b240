#!/usr/bin/env bash
# Builds vantel, writes a sample diary dated around today into a scratch
# folder with drives A: and C:, runs vantel there and shows what went where.
set -euo pipefail
cd "$(dirname "$0")/.."
# The one header the build needs beyond the compiler's own: xxHash's.
if [ ! -f /usr/include/xxhash.h ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libxxhash-dev >/dev/null
  else
    echo "missing package: libxxhash-dev (run as root, or install it)" >&2
    exit 1
  fi
fi
cmake -S . -B build-demo -DVANTEL_TESTS=OFF -DVANTEL_BENCH=OFF >/dev/null
cmake --build build-demo -j "$(nproc)" >/dev/null

demo=$(mktemp -d /tmp/vantel-demo-XXXXXX)
mkdir -p "$demo/floppy" "$demo/dosc/SYSTEM"
export VANTEL_DRIVE_A=$demo/floppy VANTEL_DRIVE_C=$demo/dosc

# Two blocks in each of the last three months, and two in this month.
{
  for back in 3 2 1 0; do
    for day in 04 18; do
      when="$(date -d "$(date +%Y-%m-15) -$back month" +%Y-%m)-$day"
      printf '%s %s\r\n' "$(date -d "$when" +%a | cut -c1-2)" "$(date -d "$when" +%d/%m/%y)"
      printf 'Entry written on day %s of that month.\r\n' "$day"
  done
  done
} > "$demo/dosc/SYSTEM/DIARY.DRY"

echo "== the diary before the run ($demo/dosc/SYSTEM/DIARY.DRY)"
tr -d '\r' < "$demo/dosc/SYSTEM/DIARY.DRY"
echo
echo "== vantel"
(cd "$demo" && "$OLDPWD/build-demo/vantel")
echo
for f in "$demo"/floppy/* "$demo"/dosc/SYSTEM/*; do
  echo "== $f"
  tr -d '\r' < "$f"
done
echo
echo "(the scratch folder $demo can be removed)"
