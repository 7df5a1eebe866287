#!/usr/bin/env bash
# Builds the Debian package with CPack from the build in build/ (configured
# and built here when needed) and checks it with lintian: no error, and
# dependencies that dpkg-shlibdeps computed.
#   bash scripts/package.sh
# QRB_BUILD_DIR builds elsewhere than build/; QRB_JOBS is the number of
# build jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build package
build=${QRB_BUILD_DIR:-build}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" -j"${QRB_JOBS:-$(nproc)}" >/dev/null

rm -f "$build"/qrbfix_*.deb
(cd "$build" && timeout 600 cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }
deb=$(ls "$build"/qrbfix_*.deb)
echo "Built $deb"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
case $depends in
  *libc6*) ;;
  *) echo "package.sh: the package's dependencies were not computed" >&2; exit 1 ;;
esac

suggests=$(dpkg-deb -f "$deb" Suggests)
echo "Suggests: $suggests"
[ "$suggests" = attr ] || { echo "package.sh: the package does not suggest attr" >&2; exit 1; }

# lintian runs the package's files through its checks only; it is given
# ten minutes, far more than it needs, so that a stuck run cannot hold CI.
# The unpacked programs run, and their pages are there.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
for program in sbin/qrbfix sbin/qrbadm bin/qrbpatch bin/qrbdiff bin/atrkit bin/qrbpack; do
  name=${program#*/}
  "$unpacked/usr/$program" --version | grep -q "^$name " ||
    { echo "package.sh: the packaged $name does not run" >&2; exit 1; }
  [ -n "$(find "$unpacked/usr/share/man" -name "$name.[18].gz")" ] ||
    { echo "package.sh: the package has no manual page of $name" >&2; exit 1; }
done

# The packaged programs must do the real work from where the package puts
# them: the demo's packages are built, installed, backed out and installed
# again with them alone.
if ! QRB_DEMO_PREFIX="$unpacked/usr" timeout 600 bash demo/run_demo.sh >"$build/package-demo.log" 2>&1; then
  tail -20 "$build/package-demo.log"
  echo "package.sh: the demo does not pass with the packaged programs" >&2
  exit 1
fi
echo "The demo passes with the programs of $deb"

status=0
timeout 600 lintian --fail-on error --display-info "$deb" >"$build/lintian.log" 2>&1 || status=$?
grep -v '^running with root privileges' "$build/lintian.log" || true
[ "$status" -eq 0 ] || { echo "package.sh: lintian found errors (status $status)" >&2; exit 1; }
echo "lintian reports no error on $deb"
