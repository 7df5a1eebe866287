#!/usr/bin/env bash
# A real install of a package that replaces one large module (256 MiB, three
# extended attributes) on a system where the module is present, with a fixed
# archive drive: the installer's archive copy of the module, its replacement
# and the log it writes.
#  A  qrbfix
#  B  the shell script making the same copies with cp --preserve=xattr (the
#     module into \ARCHIVE, the fix's module over the installed one, which is
#     there and overwritten in place) and `sync` of both files
# Before each run the system is put back (the module at its old level,
# synced and read once, so that it is in the page cache as after the
# installer's own checks) and the archive emptied.
#   bash bench/install_large.sh      QRB_BENCH_LARGE_MIB=64 for another size
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bench_build run_stats qrbfix manifest_gen
bench_start install_large
size_mib=${QRB_BENCH_LARGE_MIB:-256}
bytes=$((size_mib * 1048576))
dir=$WORK/install_large
rm -rf "$dir"
mkdir -p "$dir"/{fix,sys/QRB/DLL,sys/QRB/INSTALL,arc}
cat >"$dir/drives" <<EOF
B: $dir/fix fixed
C: $dir/sys fixed
D: $dir/arc fixed
EOF
export QRB_DRIVES=$dir/drives
module=$dir/sys/QRB/DLL/BIG.DLL
base=$dir/BIG.base
new=$dir/fix/BIG.DLL

# setfattr decodes a value that begins with 0s or 0x: the icon is given as
# base64 on purpose (0s) and is 600 random bytes on the file.
with_attributes() {  # FILE LEVEL
  setfattr -n user.qrb.class -v module "$1"
  setfattr -n user.qrb.level -v "$2" "$1"
  setfattr -n user.qrb.icon -v "0s$(head -c 600 /dev/urandom | base64 -w0)" "$1"
}
head -c $bytes /dev/urandom >"$base"
with_attributes "$base" 2.1.0
head -c $((bytes + 4096)) /dev/urandom >"$new"
with_attributes "$new" 2.1.1
"$BIN/manifest_gen" "$dir/fix/module.log" 1001 $((2 * bytes)) \
  "BIG.DLL,\\QRB\\DLL,,$bytes,$((bytes + 4096)),R"

put_back() {
  rm -rf "$dir/arc/ARCHIVE" "$dir/sys/QRB/INSTALL"/*
  cp --preserve=xattr "$base" "$module"
  sync -f "$dir"
  cat "$module" "$new" >/dev/null
}
check_files() {
  cmp -s "$module" "$new" || { echo "bench: the module is not the fix's" >&2; exit 1; }
  cmp -s "$dir/arc/ARCHIVE/BIG.DLL" "$base" || { echo "bench: the archive copy is wrong" >&2; exit 1; }
  [ "$(getfattr -d -m '^user\.' --absolute-names "$module" | tail -n +2)" = \
    "$(getfattr -d -m '^user\.' --absolute-names "$new" | tail -n +2)" ] ||
    { echo "bench: the module lost its extended attributes" >&2; exit 1; }
}
check_installer() {
  grep -q "Fix successfully applied." "$dir/out" || { cat "$dir/out" >&2; exit 1; }
  check_files
}

cat >"$dir/script.sh" <<EOF
set -e
mkdir -p '$dir/arc/ARCHIVE'
cp --preserve=xattr '$module' '$dir/arc/ARCHIVE/BIG.DLL'
cp --preserve=xattr '$new' '$module'
sync '$dir/arc/ARCHIVE/BIG.DLL' '$module'
EOF

PREP_A=put_back PREP_B=put_back CHECK_A=check_installer CHECK_B=check_files
installer=("$BIN/qrbfix" B: C: D:)
script=(bash "$dir/script.sh")
n=$(runs 11)
AB_STDOUT=$dir/out ab_run "${size_mib}MiB" "$n" installer script
row "| module | runs | qrbfix (ms, min-max) | cp + cp + sync (ms, min-max) | median ratio (min-max) | goal <= 1.1 |"
row "|---:|---:|---:|---:|---:|---|"
row "| $size_mib MiB | $n | $(ms_mm "$A_WALL" "$A_WALL_MM") | $(ms_mm "$B_WALL" "$B_WALL_MM") | $(fmt_mm "$RATIO" "$RATIO_MM" %.3f) | $(verdict "$RATIO" 1.1) |"
rm -rf "$dir"
echo "table: $TABLE"
