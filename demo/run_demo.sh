#!/usr/bin/env bash
# The demo: a small QRB system in a fresh directory receives two fix
# packages, a cumulative one that patches and replaces modules and then a
# single fix that re-fixes some of them and adds one more. Needs no input;
# ends with a success or failure line and the matching exit status.
#
#   bash demo/run_demo.sh
# QRB_DEMO_KEEP=1 keeps the demo directory; QRB_BUILD_DIR builds elsewhere
# than build/; QRB_JOBS is the number of build jobs (default: the number of
# cores). QRB_DEMO_PREFIX=DIR runs the programs installed under DIR (by
# cmake --install) and builds nothing.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${QRB_BUILD_DIR:-$root/build}
prefix=${QRB_DEMO_PREFIX:-}
if [ -n "$prefix" ]; then
  bin=$prefix/bin
  qrbfix=$prefix/sbin/qrbfix
  qrbadm=$prefix/sbin/qrbadm
else
  bin=$build/bin
  qrbfix=$bin/qrbfix
  qrbadm=$bin/qrbadm
fi

work=""
say() { printf '\n== %s\n' "$*"; }
fail() {
  trap - ERR
  printf '\nDEMO FAILED: %s\n' "$*" >&2
  [ -z "$work" ] || printf '(the demo system is kept in %s)\n' "$work" >&2
  exit 1
}
trap 'fail "the step at line $LINENO of $(basename "$0") failed"' ERR

# --- Build -----------------------------------------------------------------

build_tools() {
  if [ -n "$prefix" ]; then
    say "Using the programs installed under $prefix"
    for program in "$qrbfix" "$qrbadm" "$bin"/{qrbpatch,qrbdiff,atrkit,qrbpack}; do
      [ -x "$program" ] || fail "$program is not installed"
    done
    return
  fi
  if [ -f "$root/scripts/install-deps.sh" ]; then bash "$root/scripts/install-deps.sh" build demo; fi
  if [ ! -f "$build/CMakeCache.txt" ]; then
    say "Configuring the project in $build"
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  fi
  say "Building the six programs: qrbfix qrbadm qrbpatch qrbdiff atrkit qrbpack"
  cmake --build "$build" -j"${QRB_JOBS:-$(nproc)}" --target qrbfix qrbadm qrbpatch qrbdiff atrkit qrbpack >/dev/null
}

# --- The modules -------------------------------------------------------------

# Module contents are slices of a real executable, so that the patches work
# on machine code as they would on a real system.
material=""
slice() {  # slice OFFSET LENGTH FILE
  dd if="$material" of="$3" bs=65536 iflag=skip_bytes,count_bytes skip="$1" count="$2" status=none
}

# A later level of a module: a few bytes changed here and there and some
# bytes added at the end, as a rebuilt module differs from the earlier one.
next_level() {  # next_level FROM TO TAG
  cp "$1" "$2"
  local size offset
  size=$(stat -c %s "$1")
  for part in 3 7 11 13; do
    offset=$((size * part / 17))
    printf '%s' "$3-$part" | dd of="$2" bs=1 seek="$offset" conv=notrunc status=none
  done
  printf 'fixed at level %s\n' "$3" >>"$2"
}

# The attributes every module of the demo system carries.
give_attributes() {  # give_attributes FILE CLASS NOTE
  setfattr -n user.qrb.class -v "$2" "$1"
  setfattr -n user.qrb.note -v "$3" "$1"
}

attributes_of() { getfattr --absolute-names -d -m '^user\.' "$1" 2>/dev/null | sed 1d; }

# module: name, directory on C:, class
modules=(
  "SHELL.DLL  QRB/DLL dll"
  "PRINT.DLL  QRB/DLL dll"
  "NET.DLL    QRB/DLL dll"
  "KERNEL.SYS .       sys"
  "HELP.EXE   QRB/BIN exe"
  "MOUSE.DLL  QRB/DLL dll"
)

make_system() {
  say "Making a QRB system in $work/c"
  mkdir -p "$work"/{c/QRB/DLL,c/QRB/BIN,c/QRB/INSTALL,d,ga,l1,l2}
  cp "$bin/atrkit" "$work/c/QRB/ATRKIT.EXE"
  local i=0 name dir class
  for m in "${modules[@]}"; do
    read -r name dir class <<<"$m"
    slice $((4096 + i * 70000)) $((30000 + i * 9000)) "$work/ga/$name"
    give_attributes "$work/ga/$name" "$class" "installed with QRB 2.1"
    cp -a "$work/ga/$name" "$work/c/$dir/$name"
    next_level "$work/ga/$name" "$work/l1/$name" 1
    next_level "$work/ga/$name" "$work/l2/$name" 1001
    i=$((i + 1))
  done
  # A replaced module brings the attributes of its replacement.
  give_attributes "$work/l1/NET.DLL" dll "replaced by package 1"
  give_attributes "$work/l2/PRINT.DLL" dll "replaced by fix 1001"
  cat >"$work/drives" <<TABLE
# drive  host directory  options
C:       c               fixed
D:       d               fixed
E:       pkg1            fixed
F:       pkg2            fixed
TABLE
  find "$work/c" -type f | sed "s|$work/c|  C:|" | sort
}

make_packages() {
  say "Building package 1 (cumulative): patches SHELL, PRINT, KERNEL, replaces NET"
  cat >"$work/pkg1.txt" <<DESC
package 1
module SHELL.DLL  dir=\\QRB\\DLL base=ga/SHELL.DLL  new=l1/SHELL.DLL  patch=SHELL.PAT
module PRINT.DLL  dir=\\QRB\\DLL base=ga/PRINT.DLL  new=l1/PRINT.DLL  patch=PRINT.PAT
module NET.DLL    dir=\\QRB\\DLL base=ga/NET.DLL    new=l1/NET.DLL    replace
module KERNEL.SYS dir=\\        base=ga/KERNEL.SYS new=l1/KERNEL.SYS patch=KERNEL.PAT text1=BOOT
DESC
  "$bin/qrbpack" "$work/pkg1.txt" "$work/pkg1"
  "$bin/qrbpack" --show "$work/pkg1"
  "$bin/qrbpack" --check "$work/pkg1" "$work/c" || fail "package 1 does not fit the system"

  say "Building fix 1001 (single fix): re-patches SHELL, replaces PRINT, adds HELP"
  cat >"$work/pkg2.txt" <<DESC
package 1001
module SHELL.DLL dir=\\QRB\\DLL base=ga/SHELL.DLL new=l2/SHELL.DLL patch=SHELL.PAT
module PRINT.DLL dir=\\QRB\\DLL base=ga/PRINT.DLL new=l2/PRINT.DLL replace
module help.exe  dir=\\qrb\\bin base=ga/HELP.EXE  new=l2/HELP.EXE  patch=HELP.PAT
DESC
  "$bin/qrbpack" "$work/pkg2.txt" "$work/pkg2"
  "$bin/qrbpack" --check "$work/pkg2" "$work/c" || fail "fix 1001 does not fit the base system"

  say "Each package tells its user what it holds and how to install it: fix 1001's README.1ST"
  tr -d '\r' <"$work/pkg2/README.1ST"
  local pkg
  for pkg in pkg1 pkg2; do
    grep -q '^  qrbfix A: C: A:'$'\r''$' "$work/$pkg/README.1ST" || fail "$pkg has no README.1ST with the installer's command line"
  done
}

install() {  # install FIXDRIVE
  say "Installing: qrbfix $1 C: D:"
  (cd "$work" && "$qrbfix" "$1" C: D: </dev/null) | tee "$work/install-$1.txt"
  grep -q '^Fix successfully applied\.$' "$work/install-$1.txt" || fail "the install from $1 did not finish"
  [ ! -e "$work/c/QRB/INSTALL/LOGU001.BAK" ] || fail "LOGU001.BAK was left after the install from $1"
}

list_log() {  # list_log EXPECTED-RECORDS
  say "Listing the installation log: qrbfix C:"
  (cd "$work" && "$qrbfix" C: </dev/null) | tee "$work/listing.txt"
  local records
  records=$(grep -c '^Updated: ' "$work/listing.txt" || true)
  [ "$records" = "$1" ] || fail "the log lists $records modules, not $1"
}

# --- The checks ----------------------------------------------------------------

# expect: name, directory, the level it must hold, the file whose attributes it must carry
expected=(
  "SHELL.DLL  QRB/DLL l2 ga"
  "PRINT.DLL  QRB/DLL l2 l2"
  "NET.DLL    QRB/DLL l1 l1"
  "KERNEL.SYS .       l1 ga"
  "HELP.EXE   QRB/BIN l2 ga"
  "MOUSE.DLL  QRB/DLL ga ga"
)

check_modules() {
  say "Checking every module"
  local name dir level attrs_from problems=0
  for e in "${expected[@]}"; do
    read -r name dir level attrs_from <<<"$e"
    local module="$work/c/$dir/$name"
    if ! cmp -s "$module" "$work/$level/$name"; then
      echo "  $name: NOT at level $level"; problems=$((problems + 1)); continue
    fi
    local want
    want=$(attributes_of "$work/$attrs_from/$name")
    if [ -z "$want" ] || [ "$(attributes_of "$module")" != "$want" ]; then
      echo "  $name: attributes differ from $attrs_from/$name"; problems=$((problems + 1)); continue
    fi
    echo "  $name: at level $level, attributes kept"
  done
  # Safeguard copies are named as the manifest spells the module.
  local copy
  for name in SHELL.DLL PRINT.DLL NET.DLL KERNEL.SYS HELP.EXE; do
    copy=$(find "$work/d/ARCHIVE" -maxdepth 1 -iname "$name" | head -1)
    cmp -s "$copy" "$work/ga/$name" || { echo "  D:\\ARCHIVE\\$name is not the base level"; problems=$((problems + 1)); }
  done
  for name in SHELL.DLL PRINT.DLL; do
    cmp -s "$work/d/BACKUP/$name" "$work/l1/$name" || { echo "  D:\\BACKUP\\$name is not level 1"; problems=$((problems + 1)); }
  done
  echo "  D:\\ARCHIVE holds the base levels, D:\\BACKUP the levels that fix 1001 replaced"
  [ "$problems" = 0 ] || fail "$problems problems found"
}

# After the installs: what the log says, every module against the digests
# the installer kept, fix 1001 backed out (its modules back at the level of
# package 1) and installed again through qrbadm.
administer() {
  say "The installed fixes: qrbadm status C:"
  (cd "$work" && "$qrbadm" status C:)
  say "Checking every module against its package's digests: qrbadm verify C:"
  (cd "$work" && "$qrbadm" verify C:) || fail "qrbadm verify found a mismatch"
  say "Backing out fix 1001: qrbadm backout C: 1001"
  (cd "$work" && "$qrbadm" backout C: 1001) || fail "the back-out of fix 1001 was refused"
  for name in SHELL.DLL PRINT.DLL; do
    cmp -s "$work/c/QRB/DLL/$name" "$work/l1/$name" || fail "$name is not back at level 1"
  done
  (cd "$work" && "$qrbadm" verify C:) || fail "qrbadm verify found a mismatch after the back-out"
  say "Planning fix 1001 again: qrbadm plan F: C: D:"
  (cd "$work" && "$qrbadm" plan F: C: D:) || fail "the plan of fix 1001 would not finish by itself"
  say "Installing it again: qrbadm install F: C: D:"
  (cd "$work" && "$qrbadm" install F: C: D:) || fail "fix 1001 did not install again"
  (cd "$work" && "$qrbadm" verify C:) || fail "qrbadm verify found a mismatch after the reinstall"
}

main() {
  build_tools
  # Looked for once the build step has installed what the demo needs: on a
  # fresh machine attr comes with it.
  command -v setfattr >/dev/null || { echo "DEMO FAILED: setfattr is missing (Debian package attr)" >&2; exit 1; }
  material=$bin/qrbdiff
  work=$(mktemp -d "${TMPDIR:-/tmp}/qrbfix-demo.XXXXXX")
  export QRB_DRIVES=$work/drives
  make_system
  make_packages
  install E:
  list_log 4
  install F:
  list_log 7
  check_modules
  administer
  check_modules
  if [ "${QRB_DEMO_KEEP:-0}" = 1 ]; then echo "The demo system is kept in $work"; else rm -rf "$work"; fi
  printf '\nDEMO PASSED: both packages installed, every module at its new level with its attributes kept; fix 1001 backed out and installed again.\n'
}

main "$@"
