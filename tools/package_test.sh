#!/usr/bin/env bash
# Builds the Debian package from a Release build, checks it with lintian,
# installs it with dpkg (as root), checks the installed program, manual
# page, systemd user units (systemd-analyze verify, nothing enabled) and
# bash completion (loaded by bash-completion by the command's name), and
# removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build-test-package
# lintian, dpkg and cpack keep their temporary files in the build folder.
export TMPDIR=$PWD/$dir/tmp
rm -rf "$TMPDIR" && mkdir -p "$TMPDIR"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTEL_WERROR=ON -DVANTEL_TESTS=OFF -DVANTEL_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
(cd "$dir" && rm -f ./*.deb && cpack -G DEB >/dev/null 2>&1)
deb=$(ls "$dir"/vantel_*.deb)
echo "== the package: $deb"
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || { echo "lintian found errors" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
  echo "not root: the package is built and checked, not installed"
  exit 0
fi
if dpkg -s vantel >/dev/null 2>&1; then
  echo "a vantel package is installed already; not touching it" >&2
  exit 1
fi
dpkg -i "$deb" >/dev/null
trap 'dpkg -r vantel >/dev/null' EXIT
[ "$(/usr/bin/vantel --version)" = "vantel 1.0" ] || { echo "installed vantel --version is wrong" >&2; exit 1; }
[ "$(man -w vantel)" = /usr/share/man/man1/vantel.1.gz ] || { echo "man -w vantel: $(man -w vantel 2>&1)" >&2; exit 1; }
for f in README.md copyright changelog.gz; do
  [ -f /usr/share/doc/vantel/$f ] || { echo "missing /usr/share/doc/vantel/$f" >&2; exit 1; }
done
units=/usr/lib/systemd/user
completion=/usr/share/bash-completion/completions/vantel
for f in $units/vantel.service $units/vantel-failed.service $units/vantel.timer $completion \
  /usr/libexec/vantel/vantel-failed; do
  [ -f $f ] || { echo "missing $f" >&2; exit 1; }
done
grep -qx 'ExecStart=/usr/bin/vantel -q $VANTEL_OPTIONS' $units/vantel.service ||
  { echo "vantel.service does not start /usr/bin/vantel -q" >&2; exit 1; }
# The user manager's view of the units, as a user's own manager would load
# them, with a runtime folder of the check's own.
runtime=$TMPDIR/runtime
mkdir -m 700 "$runtime"
grep -qx 'ExecStart=/usr/libexec/vantel/vantel-failed' $units/vantel-failed.service ||
  { echo "vantel-failed.service does not start /usr/libexec/vantel/vantel-failed" >&2; exit 1; }
dpkg-deb -f "$deb" Recommends | grep -qx libnotify-bin || { echo "the package does not recommend libnotify-bin" >&2; exit 1; }
XDG_RUNTIME_DIR=$runtime systemd-analyze --user verify $units/vantel.timer $units/vantel.service \
  $units/vantel-failed.service ||
  { echo "systemd-analyze verify found faults in the units" >&2; exit 1; }
[ "$(systemctl --global is-enabled vantel.timer 2>&1)" = disabled ] ||
  { echo "vantel.timer is enabled by the package: $(systemctl --global is-enabled vantel.timer 2>&1)" >&2; exit 1; }
# Debian's bash-completion finds the file by the command's name.
got=$(bash -c '. /usr/share/bash-completion/bash_completion && __load_completion vantel && complete -p vantel')
[ "$got" = "complete -F _vantel vantel" ] || { echo "bash-completion loads no completion of vantel: $got" >&2; exit 1; }
echo "installed, checked (vantel --version, man -w vantel, /usr/share/doc/vantel, systemd-analyze verify" \
  "of the user units, none enabled, the bash completion loaded) and removed"
