#!/usr/bin/env bash
# Building a package with one large module: qrbpack against one qrbdiff of
# the same module, in one run, A and B in turn. qrbpack makes the patch,
# checks it by applying it, writes the package's files and copies
# PATCH.EXE; qrbdiff makes the patch alone. Both at the default thread
# count, both writing into the same directory afresh each run.
#
#   bash bench/pack_large.sh                 the largest pair of both real sets
#   QRB_PACK_PAIRS="office mariadb" bash bench/pack_large.sh
#   QRB_BENCH_RUNS=N                         runs of each side (default 5)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

SET=${QRB_REALSET:-$BUILD/realset}
bench_start pack_large
bench_build qrbdiff qrbpatch qrbpack run_stats
n=$(runs 5)
RUN=$WORK/pack_large
rm -rf "$RUN" && mkdir -p "$RUN"
wanted=${QRB_PACK_PAIRS:-office webkit}

clean() { rm -rf "$RUN/pkg" "$RUN/x.pat"; }
check_pkg() { [ -s "$RUN/pkg/BIG.PAT" ] || { echo "bench: qrbpack made no patch" >&2; exit 1; }; }
check_pat() { [ -s "$RUN/x.pat" ] || { echo "bench: qrbdiff made no patch" >&2; exit 1; }; }

row "| pair | old bytes | qrbpack s (min-max) | qrbdiff s (min-max) | qrbpack/qrbdiff wall (<= 1.1) | qrbpack CPU s | qrbdiff CPU s | qrbpack/qrbdiff CPU | qrbpack peak MiB | qrbdiff peak MiB |"
row "|---|---:|---:|---:|---|---:|---:|---:|---:|---:|"
cd "$RUN"
for name in $wanted; do
  line=$(cat "$SET/pairs.txt" "$SET/other-pairs.txt" 2>/dev/null | awk -v n="$name" '$1 == n' | head -1)
  [ -n "$line" ] || { echo "bench: no pair $name in $SET" >&2; exit 1; }
  read -r _ old new <<<"$line"
  cat >desc.txt <<DESC
package 1260
module BIG.DLL dir=\\QRB\\DLL base=$old new=$new patch=BIG.PAT
DESC
  pack=("$BIN/qrbpack" -q "--patch-tool=$BIN/qrbpatch" desc.txt pkg)
  diff=("$BIN/qrbdiff" --quiet "$old" "$new" x.pat)
  PREP_A=clean CHECK_A=check_pkg PREP_B=clean CHECK_B=check_pat
  ab_run "$name" "$n" pack diff
  cpu_ratio=$(awk '$2 == "A" { a[$1] = $5 } $2 == "B" { b[$1] = $5 }
                   END { for (i in a) print a[i] / b[i] }' "$OUT/$BENCH_NAME.$name.raw" | median)
  row "| $name | $(stat -c %s "$old") | $(fmt_mm "$A_WALL" "$A_WALL_MM" %.2f) | $(fmt_mm "$B_WALL" "$B_WALL_MM" %.2f) | $(fmt_mm "$RATIO" "$RATIO_MM" %.3f) $(verdict "$RATIO" 1.1) | $(fmt "$A_TOTAL" %.2f) | $(fmt "$B_TOTAL" %.2f) | $(fmt "$cpu_ratio" %.3f) | $(mib "$A_RSS") | $(mib "$B_RSS") |"
done
echo "bench: table in $TABLE"
