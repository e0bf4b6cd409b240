#!/usr/bin/env bash
# Builds the Debian package from a Release build, checks it with lintian,
# installs it with dpkg (as root), checks the installed program and manual
# page, and removes it again.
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
echo "installed, checked (vantel --version, man -w vantel, /usr/share/doc/vantel) and removed"
