#!/usr/bin/env bash
# Applying a patch, what every install pays: qrbpatch against `xdelta3 -d`
# and `zstd -d --patch-from` on the pairs of the real-program set, in one
# run, A and B in turn. Each tool applies its own patch of the pair (made
# once, untimed, at its strongest: qrbdiff, xdelta3 -9, zstd -19
# --long=31), to an old file in the page cache; qrbpatch's fresh copy of
# the module is made before each of its runs, untimed. qrbpatch's time
# includes its SHA-256 checks of the module and the result, and its
# replacement of the module on disk; the others write their output only.
# A third comparison gives xdelta3 -d the same durability: its output
# flushed (`sync OUT`, coreutils) before it counts as done.
#
#   bash bench/patch_apply.sh                 the set of bench/realset.sh
#   QRB_REALSET_LIST=other bash bench/patch_apply.sh
#                                             the second set of bench/realset.sh
#   QRB_PAIRS=FILE bash bench/patch_apply.sh  another list of pairs (NAME OLD NEW a line)
#   QRB_BENCH_RUNS=N                          runs of each side (default 7)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

SET=${QRB_REALSET:-$BUILD/realset}
case ${QRB_REALSET_LIST:-real} in
  real) NAME=patch_apply PAIRS=${QRB_PAIRS:-$SET/pairs.txt} ;;
  other) NAME=patch_apply_other PAIRS=${QRB_PAIRS:-$SET/other-pairs.txt} ;;
  *) echo "bench: QRB_REALSET_LIST is real or other, not $QRB_REALSET_LIST" >&2; exit 2 ;;
esac
[ -f "$PAIRS" ] || { echo "bench: no pairs in $PAIRS (bash bench/realset.sh builds them)" >&2; exit 1; }
for tool in xdelta3 zstd; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing (bash scripts/install-deps.sh bench)" >&2; exit 1; }
done
bench_start "$NAME"
bench_build qrbdiff qrbpatch run_stats
n=$(runs 7)
RUN=$WORK/$NAME
rm -rf "$RUN" && mkdir -p "$RUN"

# The codings byte of a QRB patch, as control/difference/extra.
codings() {
  local byte
  byte=$(od -An -tu1 -j98 -N1 "$1" | tr -d ' ')
  local names=(lzma2 zstd) out="" i
  for i in 0 1 2; do out+="${out:+/}${names[$(((byte >> (2 * i)) & 3))]}"; done
  echo "$out"
}

prep_module() { cp "$old" "$RUN/MODULE"; cp "$RUN/$name.qrb" "$RUN/PATCH"; }
check_module() { cmp -s "$RUN/MODULE" "$new" || { echo "bench: qrbpatch made a wrong $name" >&2; exit 1; }; }
check_out() { cmp -s "$RUN/OUT" "$new" || { echo "bench: a rival made a wrong $name" >&2; exit 1; }; }

row "| pair | new bytes | patch bytes qrbdiff | xdelta3 -9 | zstd -19 --long=31 | qrbdiff/smallest rival | codings (control/difference/extra) | apply ms qrbpatch | xdelta3 -d | qrbpatch/xdelta3 -d (<= 1) | apply ms qrbpatch | zstd -d --patch-from | qrbpatch/zstd -d | apply ms qrbpatch | xdelta3 -d + sync OUT | qrbpatch/(xdelta3 -d + sync) |"
row "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
cd "$RUN"
while read -r name old new; do
  "$BIN/qrbdiff" --quiet "$old" "$new" "$name.qrb"
  xdelta3 -9 -f -e -s "$old" "$new" "$name.xd3"
  zstd -q -f -19 --long=31 --patch-from="$old" "$new" -o "$name.zst" 2>/dev/null
  q=$(stat -c %s "$name.qrb") x=$(stat -c %s "$name.xd3") z=$(stat -c %s "$name.zst")
  smallest=$((x < z ? x : z))
  qrb=("$BIN/qrbpatch" /Q /NOP -f:MODULE /NOSUBDIRSEARCH PATCH)
  xd=(xdelta3 -d -f -s "$old" "$name.xd3" OUT)
  zs=(zstd -q -f -d --long=31 --patch-from="$old" "$name.zst" -o OUT)
  # shellcheck disable=SC2016
  xs=(sh -c 'xdelta3 -d -f -s "$1" "$2" OUT && sync OUT' sh "$old" "$name.xd3")
  PREP_A=prep_module CHECK_A=check_module PREP_B="" CHECK_B=check_out
  ab_run "$name.xdelta3" "$n" qrb xd
  qa=$(ms_mm "$A_WALL" "$A_WALL_MM") xb=$(ms_mm "$B_WALL" "$B_WALL_MM") xr=$(fmt_mm "$RATIO" "$RATIO_MM" %.2f)
  xv=$(verdict "$RATIO" 1)
  ab_run "$name.zstd" "$n" qrb zs
  qa2=$(ms_mm "$A_WALL" "$A_WALL_MM") zb=$(ms_mm "$B_WALL" "$B_WALL_MM") zr=$(fmt_mm "$RATIO" "$RATIO_MM" %.2f)
  ab_run "$name.xdelta3sync" "$n" qrb xs
  qa3=$(ms_mm "$A_WALL" "$A_WALL_MM") sb=$(ms_mm "$B_WALL" "$B_WALL_MM") sr=$(fmt_mm "$RATIO" "$RATIO_MM" %.2f)
  row "| $name | $(stat -c %s "$new") | $q | $x | $z | $(fmt "$((q * 1000 / smallest))e-3" %.3f) | $(codings "$name.qrb") | $qa | $xb | $xr $xv | $qa2 | $zb | $zr | $qa3 | $sb | $sr |"
done <"$PAIRS"
echo "bench: table in $TABLE"
