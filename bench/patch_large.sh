#!/usr/bin/env bash
# Making patches of the large pairs (64 MiB and more) of bench/realset.sh:
# qrbdiff against xdelta3 -9 and `zstd -19 --long=31 --patch-from`, and,
# where QRB_BENCH_BEFORE names another build's qrbdiff, against that one;
# and qrbdiff at its default thread count against `--threads=1`, for the
# CPU the threads add and the same patch bytes.
#
# Each make runs N times (default 3; QRB_BENCH_RUNS), the order of the
# tools rotated each round so that a drift of the machine falls on all of
# them; run_stats measures wall time, the CPU time of the process and its
# threads, and the peak resident set. After the rounds each tool's patch is
# applied once, untimed, by that tool's own applier and compared with the
# new file. The table gives medians with the smallest and largest run;
# ratios are medians of the per-round ratios. The load average before and
# after the series is printed with it, since the machine may be shared.
#
#   bash bench/patch_large.sh
#   QRB_BENCH_PAIRS=webkit QRB_BENCH_RUNS=5 bash bench/patch_large.sh
#   QRB_BENCH_BEFORE=/path/to/qrbdiff bash bench/patch_large.sh
#   QRB_REALSET_LIST=other bash bench/patch_large.sh   the large pairs of the
#       second set of bench/realset.sh, into patch_large_other.*
#
# Writes $OUT/patch_large.md and the raw runs in $OUT/patch_large.raw.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

for tool in xdelta3 zstd; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
LIST=${QRB_REALSET_LIST:-real}
case $LIST in
  real) NAME=patch_large PAIRS_FILE=pairs.txt ;;
  other) NAME=patch_large_other PAIRS_FILE=other-pairs.txt ;;
  *) echo "bench: QRB_REALSET_LIST is real or other, not $LIST" >&2; exit 2 ;;
esac
bench_start "$NAME"
bench_build qrbdiff qrbpatch run_stats
N=$(runs 3)
DATA=$WORK/$NAME
RUN=$DATA/run
RAW=$OUT/$NAME.raw
mkdir -p "$DATA"
tools=(qrbdiff one xdelta3 zstd)
[ -n "${QRB_BENCH_BEFORE:-}" ] && tools+=(before)
large_bytes=$((64 << 20))

declare -A OLD NEW
QRB_REALSET_LIST=$LIST bash "$BENCH_DIR/realset.sh" >&2
while read -r name old new; do
  [ "$(stat -c %s "$old")" -ge "$large_bytes" ] || continue
  OLD[$name]=$old NEW[$name]=$new
done <"${QRB_REALSET:-$BUILD/realset}/$PAIRS_FILE"
pairs=(${QRB_BENCH_PAIRS:-${!OLD[*]}})

run_one() {  # PAIR TOOL ROUND
  local pair=$1 tool=$2 round=$3 old=${OLD[$1]} new=${NEW[$1]} stats=$DATA/stats
  [ -n "$old" ] || { echo "bench: no large pair $pair" >&2; exit 1; }
  rm -rf "$RUN" && mkdir -p "$RUN"
  : >"$stats"
  cd "$RUN"
  case $tool in
    qrbdiff) measure_once "$stats" "$BIN/qrbdiff" --quiet "$old" "$new" PATCH ;;
    one) measure_once "$stats" "$BIN/qrbdiff" --quiet --threads=1 "$old" "$new" PATCH ;;
    before) measure_once "$stats" "$QRB_BENCH_BEFORE" --quiet "$old" "$new" PATCH ;;
    xdelta3) measure_once "$stats" xdelta3 -9 -f -e -s "$old" "$new" PATCH ;;
    zstd) measure_once "$stats" zstd -q -f -19 --long=31 "--patch-from=$old" "$new" -o PATCH ;;
  esac
  cd "$ROOT"
  local wall self total rss status
  read -r wall self total rss status <"$stats"
  [ "$status" = 0 ] || { echo "bench: $tool on $pair exited with $status" >&2; exit 1; }
  mv "$RUN/PATCH" "$DATA/$pair.$tool.patch"
  echo "$pair $tool $round $wall $total $rss" >>"$RAW"
}

check() {  # PAIR TOOL: the patch rebuilds the new file
  local pair=$1 tool=$2 old=${OLD[$1]} new=${NEW[$1]} patch=$DATA/$1.$2.patch
  rm -rf "$RUN" && mkdir -p "$RUN"
  case $tool in
    qrbdiff | one | before)
      cp "$old" "$RUN/MODULE" && cp "$patch" "$RUN/PATCH"
      (cd "$RUN" && "$BIN/qrbpatch" /Q /NOP -f:MODULE /NOSUBDIRSEARCH PATCH >/dev/null)
      mv "$RUN/MODULE" "$RUN/OUT" ;;
    xdelta3) xdelta3 -d -f -s "$old" "$patch" "$RUN/OUT" ;;
    zstd) zstd -q -d -f --long=31 "--patch-from=$old" "$patch" -o "$RUN/OUT" ;;
  esac
  cmp -s "$RUN/OUT" "$new" || { echo "bench: $tool did not rebuild $pair" >&2; exit 1; }
}

# "median min max" of column C (4 wall, 5 CPU, 6 peak KiB) of a tool's runs,
# or of the per-round ratios A/B.
stat_of() {
  awk -v p="$1" -v t="$2" -v c="$3" '$1 == p && $2 == t { print $c }' "$RAW" | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}
ratio_of() {
  awk -v p="$1" -v a="$2" -v b="$3" -v c="$4" '
    $1 == p && $2 == a { x[$3] = $c }
    $1 == p && $2 == b { y[$3] = $c }
    END { for (r in x) print x[r] / y[r] }' "$RAW" | sort -g |
    awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; print m, v[1], v[NR] }'
}
spread() {
  awk -v s="$1" -v f="$2" -v k="${3:-1}" 'BEGIN { split(s, v, " "); printf f " (" f "-" f ")", v[1] * k, v[2] * k, v[3] * k }'
}

: >"$RAW"
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for pair in "${pairs[@]}"; do
  echo "bench: $pair" >&2
  for ((i = 0; i < N; i++)); do
    for ((k = 0; k < ${#tools[@]}; k++)); do run_one "$pair" "${tools[(i + k) % ${#tools[@]}]}" "$i"; done
  done
  for tool in "${tools[@]}"; do check "$pair" "$tool"; done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

row "Large pairs, $N rounds, tools rotated; load average $load_before before, $load_after after ($(nproc) processors)."
row ""
row "| pair | old bytes | patch bytes: qrbdiff | xdelta3 -9 | zstd -19 --long=31 | qrbdiff / smallest rival (<= 1) | make wall s qrbdiff | xdelta3 -9 | zstd | qrbdiff / xdelta3 -9 (<= 1) | qrbdiff CPU s | qrbdiff peak bytes per old byte (<= 3) | xdelta3 peak | zstd peak |"
row "|---|---:|---:|---:|---:|---:|---|---|---|---|---|---|---|---|"
for pair in "${pairs[@]}"; do
  old_bytes=$(stat -c %s "${OLD[$pair]}")
  q=$(stat -c %s "$DATA/$pair.qrbdiff.patch") x=$(stat -c %s "$DATA/$pair.xdelta3.patch") z=$(stat -c %s "$DATA/$pair.zstd.patch")
  small=$((x < z ? x : z))
  per_byte() { awk -v s="$1" -v b="$old_bytes" 'BEGIN { split(s, v, " "); printf "%.2f (%.2f-%.2f)", v[1] * 1024 / b, v[2] * 1024 / b, v[3] * 1024 / b }'; }
  row "| $pair | $old_bytes | $q | $x | $z | $(fmt "$(awk -v a="$q" -v b="$small" 'BEGIN { print a / b }')" %.3f) |" \
      "$(spread "$(stat_of "$pair" qrbdiff 4)" %.2f) | $(spread "$(stat_of "$pair" xdelta3 4)" %.2f) |" \
      "$(spread "$(stat_of "$pair" zstd 4)" %.2f) | $(spread "$(ratio_of "$pair" qrbdiff xdelta3 4)" %.3f) |" \
      "$(spread "$(stat_of "$pair" qrbdiff 5)" %.2f) | $(per_byte "$(stat_of "$pair" qrbdiff 6)") |" \
      "$(per_byte "$(stat_of "$pair" xdelta3 6)") | $(per_byte "$(stat_of "$pair" zstd 6)") |"
done
row ""
row "| pair | same bytes at --threads=1 | CPU s --threads=1 | CPU default / --threads=1 (<= 1.3) | wall s --threads=1 | wall default / --threads=1 |"
row "|---|---|---|---|---|---|"
for pair in "${pairs[@]}"; do
  same=no
  cmp -s "$DATA/$pair.qrbdiff.patch" "$DATA/$pair.one.patch" && same=yes
  row "| $pair | $same | $(spread "$(stat_of "$pair" one 5)" %.2f) | $(spread "$(ratio_of "$pair" qrbdiff one 5)" %.3f) |" \
      "$(spread "$(stat_of "$pair" one 4)" %.2f) | $(spread "$(ratio_of "$pair" qrbdiff one 4)" %.3f) |"
done
if [ -n "${QRB_BENCH_BEFORE:-}" ]; then
  row ""
  row "| pair | patch bytes before | now / before | make wall now / before | peak now / before |"
  row "|---|---:|---:|---|---|"
  for pair in "${pairs[@]}"; do
    q=$(stat -c %s "$DATA/$pair.qrbdiff.patch") b=$(stat -c %s "$DATA/$pair.before.patch")
    row "| $pair | $b | $(fmt "$(awk -v a="$q" -v b="$b" 'BEGIN { print a / b }')" %.3f) |" \
        "$(spread "$(ratio_of "$pair" qrbdiff before 4)" %.3f) | $(spread "$(ratio_of "$pair" qrbdiff before 6)" %.3f) |"
  done
fi
