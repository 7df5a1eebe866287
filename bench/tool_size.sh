#!/usr/bin/env bash
# The size of the programs (stripped, as they go onto a package or a
# system) and the start-up of the two that travel: `qrbpatch --version`,
# qrbpatch bringing a 64 KiB module to its new level, `atrkit /S` of a file
# with one attribute, each against `/bin/true` run the same way. Wall time
# and peak resident set.
#   bash bench/tool_size.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bench_build run_stats qrbpatch atrkit qrbdiff qrbpack qrbfix
bench_start tool_size
bench_drive_c tool_size
capacity=1474560

row "| program | stripped bytes | left on a $capacity-byte diskette |"
row "|---|---:|---:|"
for program in qrbpatch atrkit qrbdiff qrbpack qrbfix; do
  strip -o "$dir/$program" "$BIN/$program"
  bytes=$(stat -c %s "$dir/$program")
  row "| $program | $bytes | $((capacity - (bytes + 511) / 512 * 512)) |"
done
row ""

head -c 65536 /dev/urandom >"$dir/base"
{ head -c 30000 "$dir/base"; printf 'level 2'; tail -c +30001 "$dir/base"; } >"$dir/new"
"$BIN/qrbdiff" -q "$dir/base" "$dir/new" "$dir/c/X.PAT"
printf 'attributes\n' >"$dir/c/Y.DLL"
setfattr -n user.qrb.test -v 1 "$dir/c/Y.DLL"
cd "$dir/c"
put_base() { cp "$dir/base" "$dir/c/X.DLL"; }
same_as_new() { cmp -s "$dir/c/X.DLL" "$dir/new" || { echo "bench: X.DLL is not at the new level" >&2; exit 1; }; }

version=("$BIN/qrbpatch" --version)
apply=("$BIN/qrbpatch" /Q -f:X.DLL X.PAT)
save=("$BIN/atrkit" Y.DLL Y.EAS /S)
true_cmd=(/bin/true)
n=$(runs 101)

row "| run | runs | tool (ms) | /bin/true (ms) | median ratio | tool peak RSS (MiB) | /bin/true peak RSS (MiB) |"
row "|---|---:|---:|---:|---:|---:|---:|"
for what in version apply save; do
  PREP_A= CHECK_A=
  [ "$what" = apply ] && PREP_A=put_base CHECK_A=same_as_new
  ab_run "$what" "$n" "$what" true_cmd
  row "| ${what} | $n | $(ms "$A_WALL") | $(ms "$B_WALL") | $(fmt "$RATIO" %.2f) | $(mib "$A_RSS") | $(mib "$B_RSS") |"
done
echo "table: $TABLE"
