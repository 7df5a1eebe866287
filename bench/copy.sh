#!/usr/bin/env bash
# Copying a module: qrb::copy_file through the host platform (A: the temp
# file, its fsync, the rename and the directory fsync) against
# `cp --preserve=xattr` followed by `sync` of the copy (B), for modules of
# 1, 16, 64 and 256 MiB with three extended attributes. Both sides run
# through `sh -c`, so each pays one shell start. As in an install, the
# target is there already: before each run an older level of the module
# (same size, other bytes and attributes) is put in its place, synced and
# read once, so that source and target are both in the page cache.
#   bash bench/copy.sh            QRB_BENCH_SIZES="1 16" to choose sizes
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bench_build run_stats copy_bench
bench_start copy
bench_drive_c copy
src=$dir/c/SRC.DLL
dst=$dir/c/DST.DLL
old=$dir/OLD.DLL

# setfattr decodes a value that begins with 0s or 0x, so random text could
# be taken for an encoding and refused: the icon is given as base64 on
# purpose (0s) and is 600 random bytes on the file.
with_attributes() {  # FILE LEVEL
  setfattr -n user.qrb.class -v module "$1"
  setfattr -n user.qrb.level -v "$2" "$1"
  setfattr -n user.qrb.icon -v "0s$(head -c 600 /dev/urandom | base64 -w0)" "$1"
}

make_source() {  # MiB
  head -c $(($1 * 1048576)) /dev/urandom >"$src"
  with_attributes "$src" 2.1.1
  head -c $(($1 * 1048576)) /dev/urandom >"$old"
  with_attributes "$old" 2.1.0
}

old_target() {
  cp --preserve=xattr "$old" "$dst"
  sync -f "$dir/c"
  cat "$src" "$dst" >/dev/null
}

check_copy() {
  cmp -s "$src" "$dst" || { echo "bench: $dst differs from $src" >&2; exit 1; }
  [ "$(getfattr -d -m '^user\.' --absolute-names "$src" | tail -n +2)" = \
    "$(getfattr -d -m '^user\.' --absolute-names "$dst" | tail -n +2)" ] ||
    { echo "bench: $dst lost extended attributes" >&2; exit 1; }
}

PREP_A=old_target PREP_B=old_target CHECK_A=check_copy CHECK_B=check_copy
copy_a=(sh -c "'$BIN/copy_bench' 'C:\\SRC.DLL' 'C:\\DST.DLL'")
copy_b=(sh -c "cp --preserve=xattr '$src' '$dst' && sync '$dst'")

row "| size | runs | copy_file (ms, min-max) | cp + sync (ms, min-max) | median ratio A/B (min-max) | goal <= 1.05 |"
row "|---:|---:|---:|---:|---:|---|"
data=$OUT/copy.dat
: >"$data"
for size in ${QRB_BENCH_SIZES:-1 16 64 256}; do
  make_source "$size"
  n=$(runs $((size >= 256 ? 11 : 15)))
  ab_run "${size}MiB" "$n" copy_a copy_b
  row "| $size MiB | $n | $(ms_mm "$A_WALL" "$A_WALL_MM") | $(ms_mm "$B_WALL" "$B_WALL_MM") | $(fmt_mm "$RATIO" "$RATIO_MM" %.3f) | $(verdict "$RATIO" 1.05) |"
  echo "$size $(ms "$A_WALL") $(ms "$B_WALL")" >>"$data"
done
rm -f "$src" "$dst" "$old"
plot copy "Copying a module with three extended attributes" "module size (MiB)" "$data" \
  "2:copy_file (temp, fsync, rename, fsync dir)" "3:cp --preserve=xattr + sync"
echo "table: $TABLE  plot: $PLOTS/copy.png"
