#!/usr/bin/env bash
# Patch tools side by side: qrbdiff/qrbpatch against Debian's bsdiff/bspatch
# and xdelta3 -9, on the same inputs in one run.
#
# Inputs: the real-program set of bench/realset.sh (two Debian versions of
# shared libraries and executables, two builds of this project's programs;
# built on first use) and three generated pairs:
#   gen-program    two builds of one generated program, a small source change apart
#   gen-scattered  a 16 MiB file and a copy with 2,000 scattered edits
#   gen-unrelated  builds of two different generated programs
#
# Each make and each apply runs N times (default 7; QRB_BENCH_RUNS). The
# tools take turns: in round i the order of the tools is rotated by i, so a
# drift of the machine falls on all of them. Every run is measured by
# run_stats (wall time, user + system CPU time of the process and its
# threads, peak resident set) started straight from this shell, and every
# result is compared with the new file. The tables give the median and the
# smallest and largest of the N runs; ratios are medians of the per-round
# ratios. The patch sizes of qrbdiff at other thread counts are taken from
# one untimed make each.
#
#   bash bench/patch_tools.sh
#   QRB_BENCH_PAIRS="ssl-libssl python" bash bench/patch_tools.sh   only those pairs
#   QRB_REALSET_LIST=other bash bench/patch_tools.sh   the second set of
#       bench/realset.sh (other packages) instead, without the generated pairs
#
# Writes $OUT/patch_tools.md, the raw runs in $OUT/patch_tools.raw, and
# bench/plots/patch_tools.png (patch size per pair) and
# bench/plots/patch_tools_scale.png (time and memory against input size);
# for the second set patch_tools_other in place of patch_tools, so that
# both sets can be measured in one session.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

for tool in bsdiff bspatch xdelta3 gnuplot g++; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
LIST=${QRB_REALSET_LIST:-real}
case $LIST in
  real) NAME=patch_tools PAIRS_FILE=pairs.txt generated=(program scattered unrelated) ;;
  other) NAME=patch_tools_other PAIRS_FILE=other-pairs.txt generated=() ;;
  *) echo "bench: QRB_REALSET_LIST is real or other, not $LIST" >&2; exit 2 ;;
esac
bench_start "$NAME"
bench_build qrbdiff qrbpatch run_stats
N=$(runs 7)
DATA=$WORK/$NAME
RUN=$DATA/run
RAW=$OUT/$NAME.raw
mkdir -p "$DATA"
tools=(qrbdiff bsdiff xdelta3)
thread_counts=(1 2 4 "$(nproc)")

make_generated() {
  local gen=$DATA/gen
  g++ -O2 -std=c++20 -o "$gen" "$BENCH_DIR/patch_tools_gen.cc"
  "$gen" program 7 0 >"$DATA/a.cc"
  "$gen" program 7 1 >"$DATA/b.cc"
  "$gen" program 99 0 >"$DATA/c.cc"
  for v in a b c; do g++ -O2 -o "$DATA/prog_$v" "$DATA/$v.cc" & done
  wait
  cp "$DATA/prog_a" "$DATA/gen-program.old" && cp "$DATA/prog_b" "$DATA/gen-program.new"
  cp "$DATA/prog_a" "$DATA/gen-unrelated.old" && cp "$DATA/prog_c" "$DATA/gen-unrelated.new"
  "$gen" random 16777216 1 >"$DATA/gen-scattered.old"
  "$gen" edit 2000 2 <"$DATA/gen-scattered.old" >"$DATA/gen-scattered.new"
}

# All pairs as "NAME OLD NEW", the real set first, smallest first.
declare -A OLD NEW
pairs=()
load_pairs() {
  QRB_REALSET_LIST=$LIST bash "$BENCH_DIR/realset.sh" >&2
  [ ${#generated[@]} -eq 0 ] || make_generated
  local name old new
  while read -r name old new; do
    OLD[$name]=$old NEW[$name]=$new
  done < <(cat "${QRB_REALSET:-$BUILD/realset}/$PAIRS_FILE"
           for g in "${generated[@]}"; do echo "gen-$g $DATA/gen-$g.old $DATA/gen-$g.new"; done)
  local wanted=${QRB_BENCH_PAIRS:-${!OLD[*]}}
  mapfile -t pairs < <(for name in $wanted; do
                         [ -n "${OLD[$name]:-}" ] || { echo "bench: no pair $name" >&2; exit 1; }
                         echo "$(stat -c %s "${OLD[$name]}") $name"
                       done | sort -n | awk '{ print $2 }')
}

# run_one PAIR PHASE TOOL ROUND: one measured make or apply, in $RUN.
run_one() {
  local pair=$1 phase=$2 tool=$3 round=$4 old=${OLD[$1]} new=${NEW[$1]}
  local patch=$DATA/$pair.$tool.patch stats=$DATA/stats
  rm -rf "$RUN" && mkdir -p "$RUN"
  : >"$stats"
  cd "$RUN"
  case $phase.$tool in
    make.qrbdiff) measure_once "$stats" "$BIN/qrbdiff" --quiet "$old" "$new" PATCH ;;
    make.bsdiff) measure_once "$stats" bsdiff "$old" "$new" PATCH ;;
    make.xdelta3) measure_once "$stats" xdelta3 -9 -f -e -s "$old" "$new" PATCH ;;
    apply.qrbdiff)
      # qrbpatch takes its files below the working directory only.
      cp "$old" MODULE && cp "$patch" PATCH
      measure_once "$stats" "$BIN/qrbpatch" /Q /NOP -f:MODULE /NOSUBDIRSEARCH PATCH
      mv MODULE OUT ;;
    apply.bsdiff) measure_once "$stats" bspatch "$old" OUT "$patch" ;;
    apply.xdelta3) measure_once "$stats" xdelta3 -d -f -s "$old" "$patch" OUT ;;
  esac
  cd "$ROOT"
  local wall self total rss status
  read -r wall self total rss status <"$stats"
  if [ "$status" != 0 ]; then
    echo "bench: $phase $tool on $pair exited with $status" >&2
    exit 1
  fi
  if [ "$phase" = make ]; then
    mv "$RUN/PATCH" "$patch"
  elif ! cmp -s "$RUN/OUT" "$new"; then
    echo "bench: $tool did not rebuild $pair" >&2
    exit 1
  fi
  echo "$pair $phase $tool $round $wall $total $rss" >>"$RAW"
}

# rounds PAIR PHASE: N rounds, the order of the tools rotated each round.
rounds() {
  local i k t=${#tools[@]}
  for ((i = 0; i < N; i++)); do
    for ((k = 0; k < t; k++)); do run_one "$1" "$2" "${tools[(i + k) % t]}" "$i"; done
  done
}

# stat_of PAIR PHASE TOOL COLUMN: "median min max" of a raw column
# (5 wall, 6 CPU, 7 peak KiB).
stat_of() {
  awk -v p="$1" -v ph="$2" -v t="$3" -v c="$4" '$1 == p && $2 == ph && $3 == t { print $c }' "$RAW" |
    sort -g | awk '{ v[NR] = $1 } END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      print m, v[1], v[NR] }'
}
# ratio_of PAIR PHASE TOOL-A TOOL-B COLUMN: "median min max" of the
# per-round ratios A/B.
ratio_of() {
  awk -v p="$1" -v ph="$2" -v a="$3" -v b="$4" -v c="$5" '
    $1 == p && $2 == ph && $3 == a { x[$4] = $c }
    $1 == p && $2 == ph && $3 == b { y[$4] = $c }
    END { for (r in x) print x[r] / y[r] }' "$RAW" |
    sort -g | awk '{ v[NR] = $1 } END {
      m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
      print m, v[1], v[NR] }'
}
# spread "median min max" FORMAT [SCALE]: "median (min-max)"
spread() {
  awk -v s="$1" -v f="$2" -v k="${3:-1}" 'BEGIN { split(s, v, " ")
    printf f " (" f "-" f ")", v[1] * k, v[2] * k, v[3] * k }'
}

load_pairs
: >"$RAW"
declare -A SIZE THREAD_SIZE
for pair in "${pairs[@]}"; do
  echo "bench: $pair" >&2
  rounds "$pair" make
  for tool in "${tools[@]}"; do SIZE[$pair.$tool]=$(stat -c %s "$DATA/$pair.$tool.patch"); done
  rounds "$pair" apply
  for t in "${thread_counts[@]}"; do
    "$BIN/qrbdiff" --quiet --threads="$t" "${OLD[$pair]}" "${NEW[$pair]}" "$DATA/threads.patch"
    THREAD_SIZE[$pair.$t]=$(stat -c %s "$DATA/threads.patch")
  done
done

label() {
  case $1 in
    qrbdiff) echo "qrbdiff / qrbpatch" ;;
    bsdiff) echo "bsdiff / bspatch" ;;
    xdelta3) echo "xdelta3 -9" ;;
  esac
}

row "# Patch tools, $N alternated rounds ($(nproc) cores)"
row ""
row "Median (smallest-largest) of the $N runs. CPU: user + system time of all threads."
row ""
row "| pair | old -> new bytes | tool | patch bytes | make s | make CPU s | make peak MiB | apply s | apply CPU s | apply peak MiB |"
row "|---|---|---|---:|---:|---:|---:|---:|---:|---:|"
for pair in "${pairs[@]}"; do
  sizes="$(stat -c %s "${OLD[$pair]}") -> $(stat -c %s "${NEW[$pair]}")"
  for tool in "${tools[@]}"; do
    row "| $pair | $sizes | $(label "$tool") | ${SIZE[$pair.$tool]} |" \
        "$(spread "$(stat_of "$pair" make "$tool" 5)" %.3f) | $(spread "$(stat_of "$pair" make "$tool" 6)" %.3f) |" \
        "$(spread "$(stat_of "$pair" make "$tool" 7)" %.1f 0.0009765625) |" \
        "$(spread "$(stat_of "$pair" apply "$tool" 5)" %.3f) | $(spread "$(stat_of "$pair" apply "$tool" 6)" %.3f) |" \
        "$(spread "$(stat_of "$pair" apply "$tool" 7)" %.1f 0.0009765625) |"
  done
done

# The goals, one line a pair. Sizes are exact; times are the per-round
# ratios; memory is the median peak.
big=$((64 << 20))
small=$((2 << 20))
row ""
row "| pair | old bytes | size qrbdiff/bsdiff (<= 1) | size at ${thread_counts[*]} threads / bsdiff | make time qrbdiff/bsdiff (<= 0.333) | make peak qrbdiff/bsdiff | make peak bytes per input byte | vs xdelta3 -9 (>= 64 MiB: time <= 1, size < 1) | apply time qrbpatch/bspatch |"
row "|---|---:|---|---|---|---|---|---|---|"
size_ratios=()
for pair in "${pairs[@]}"; do
  old_size=$(stat -c %s "${OLD[$pair]}")
  q=${SIZE[$pair.qrbdiff]} b=${SIZE[$pair.bsdiff]} x=${SIZE[$pair.xdelta3]}
  size_ratio=$(awk -v a="$q" -v b="$b" 'BEGIN { printf "%.3f", a / b }')
  [[ $pair == gen-* ]] || size_ratios+=("$size_ratio")
  size_cell="$size_ratio $(verdict "$q" "$b")"
  thread_cell=""
  for t in "${thread_counts[@]}"; do
    thread_cell+="$(awk -v a="${THREAD_SIZE[$pair.$t]}" -v b="$b" 'BEGIN { printf "%.3f", a / b }') "
  done
  thread_cell+=$(for t in "${thread_counts[@]}"; do echo "${THREAD_SIZE[$pair.$t]}"; done |
                 awk -v b="$b" '$1 > b { bad = 1 } END { print bad ? "MISSED" : "met" }')
  tr=$(ratio_of "$pair" make qrbdiff bsdiff 5)
  time_cell="$(spread "$tr" %.3f) $(verdict "${tr%% *}" 0.3334)"
  qm=$(stat_of "$pair" make qrbdiff 7) bm=$(stat_of "$pair" make bsdiff 7)
  mem_ratio=$(awk -v a="${qm%% *}" -v b="${bm%% *}" 'BEGIN { printf "%.2f", a / b }')
  per_byte=$(awk -v a="${qm%% *}" -v s="$old_size" 'BEGIN { printf "%.2f", a * 1024 / s }')
  mem_cell=$mem_ratio
  [ "$old_size" -lt "$small" ] && mem_cell+=" $(verdict "${qm%% *}" "${bm%% *}")"
  byte_cell=$per_byte
  [ "$old_size" -ge "$big" ] && byte_cell+=" $(verdict "$per_byte" 2.5)"
  xr=$(ratio_of "$pair" make qrbdiff xdelta3 5)
  xs=$(awk -v a="$q" -v b="$x" 'BEGIN { printf "%.3f", a / b }')
  x_cell="time $(spread "$xr" %.3f), size $xs"
  if [ "$old_size" -ge "$big" ]; then
    x_cell+=" $(awk -v t="${xr%% *}" -v a="$q" -v b="$x" 'BEGIN { print (t <= 1 && a < b) ? "met" : "MISSED" }')"
  fi
  ar=$(ratio_of "$pair" apply qrbdiff bsdiff 5)
  row "| $pair | $old_size | $size_cell | $thread_cell | $time_cell | $mem_cell | $byte_cell | $x_cell | $(spread "$ar" %.3f) |"
done
if [ ${#size_ratios[@]} -gt 0 ]; then
  median_ratio=$(printf '%s\n' "${size_ratios[@]}" | median)
  row ""
  row "Median size ratio qrbdiff/bsdiff over the ${#size_ratios[@]} real pairs: $(fmt "$median_ratio" %.3f)" \
      "(goal <= 0.9: $(verdict "$median_ratio" 0.9))."
fi

# Plots: patch size per pair against bsdiff's; time and memory of making a
# patch against the size of the input.
size_data=$OUT/$NAME.dat
scale_data=$OUT/${NAME}_scale.dat
{
  echo "# pair qrbdiff/bsdiff xdelta3/bsdiff"
  for pair in "${pairs[@]}"; do
    awk -v p="$pair" -v q="${SIZE[$pair.qrbdiff]}" -v b="${SIZE[$pair.bsdiff]}" -v x="${SIZE[$pair.xdelta3]}" \
      'BEGIN { print p, q / b, x / b }'
  done
} >"$size_data"
{
  echo "# old_bytes wall(qrbdiff bsdiff xdelta3) peak_kib(qrbdiff bsdiff xdelta3)"
  for pair in "${pairs[@]}"; do
    line=$(stat -c %s "${OLD[$pair]}")
    for tool in "${tools[@]}"; do s=$(stat_of "$pair" make "$tool" 5); line+=" ${s%% *}"; done
    for tool in "${tools[@]}"; do s=$(stat_of "$pair" make "$tool" 7); line+=" ${s%% *}"; done
    echo "$line"
  done | sort -n
} >"$scale_data"
gnuplot <<PLOT
set terminal pngcairo size 1100,480 noenhanced
set output '$PLOTS/$NAME.png'
set title 'Patch size against bsdiff (1 = the size of bsdiff''s patch; $N rounds, one run)'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set key top left
set grid ytics
set yrange [0:*]
set xtics rotate by -35
plot '$size_data' using 2:xtic(1) title 'qrbdiff', '' using 3 title 'xdelta3 -9', 1 with lines lt -1 title 'bsdiff'
PLOT
gnuplot <<PLOT
set terminal pngcairo size 1100,480 noenhanced
set output '$PLOTS/${NAME}_scale.png'
set multiplot layout 1,2 title 'Making a patch against the input size (median of $N runs)'
set logscale xy
set grid
set key top left
set xlabel 'old file (bytes)'
set title 'wall time (s)'
plot '$scale_data' using 1:2 with linespoints title 'qrbdiff', '' using 1:3 with linespoints title 'bsdiff', '' using 1:4 with linespoints title 'xdelta3 -9'
set title 'peak memory (MiB)'
plot '$scale_data' using 1:(\$5/1024) with linespoints title 'qrbdiff', '' using 1:(\$6/1024) with linespoints title 'bsdiff', '' using 1:(\$7/1024) with linespoints title 'xdelta3 -9'
unset multiplot
PLOT
echo "table: $TABLE  raw: $RAW  plots: $PLOTS/$NAME.png $PLOTS/${NAME}_scale.png"
