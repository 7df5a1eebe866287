#!/usr/bin/env bash
# Patch tools side by side: qrbdiff/qrbpatch against Debian's bsdiff/bspatch
# and xdelta3 -9, on the same inputs in one run:
#   program    two builds of one generated program, a small source change apart
#   scattered  a 16 MiB file and a copy with 2,000 scattered edits
#   unrelated  builds of two different generated programs
# Each make and apply runs N times (default 5; QRB_BENCH_RUNS); the table
# gives medians of wall time (date) and of peak memory (/usr/bin/time %M,
# the maximum resident set size), and every result is checked against the
# new file. Writes $OUT/patch_tools.md and bench/plots/patch_tools.png.
#
#   bash bench/patch_tools.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

for tool in bsdiff bspatch xdelta3 gnuplot g++; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is missing" >&2; exit 1; }
done
bench_start patch_tools
bench_build qrbdiff qrbpatch
N=$(runs 5)
DATA=$WORK/patch_tools
mkdir -p "$DATA"

make_inputs() {
  local gen=$DATA/gen
  g++ -O2 -std=c++20 -o "$gen" "$BENCH_DIR/patch_tools_gen.cc"
  "$gen" program 7 0 >"$DATA/a.cc"
  "$gen" program 7 1 >"$DATA/b.cc"
  "$gen" program 99 0 >"$DATA/c.cc"
  for v in a b c; do g++ -O2 -o "$DATA/prog_$v" "$DATA/$v.cc" & done
  wait
  cp "$DATA/prog_a" "$DATA/program.old" && cp "$DATA/prog_b" "$DATA/program.new"
  cp "$DATA/prog_a" "$DATA/unrelated.old" && cp "$DATA/prog_c" "$DATA/unrelated.new"
  "$gen" random 16777216 1 >"$DATA/scattered.old"
  "$gen" edit 2000 2 <"$DATA/scattered.old" >"$DATA/scattered.new"
}

# timed OUTVAR-PREFIX COMMAND...: runs once in $DATA/run, sets T (s) and M (KiB)
timed() {
  local start end
  start=$(date +%s%N)
  (cd "$DATA/run" && /usr/bin/time -f %M -o "$DATA/rss" "$@" >/dev/null 2>"$DATA/err") ||
    { cat "$DATA/err" >&2; echo "bench: failed: $*" >&2; exit 1; }
  end=$(date +%s%N)
  T=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
  M=$(tail -1 "$DATA/rss")
}

# measure KIND INPUT TOOL: N runs of making (KIND=make) or applying (apply);
# sets MED_T (s) and MED_M (KiB).
measure() {
  local kind=$1 input=$2 tool=$3 old=$DATA/$2.old new=$DATA/$2.new i
  : >"$DATA/times"
  : >"$DATA/peaks"
  for ((i = 0; i < N; i++)); do
    rm -rf "$DATA/run" && mkdir -p "$DATA/run"
    cp "$DATA/$input.$tool.patch" "$DATA/run/PATCH" 2>/dev/null || true
    case $kind.$tool in
      make.qrbdiff) timed "$BIN/qrbdiff" --quiet "$old" "$new" PATCH ;;
      make.qrbdiff40) timed "$BIN/qrbdiff" --quiet --format=bsdiff40 "$old" "$new" PATCH ;;
      make.bsdiff) timed bsdiff "$old" "$new" PATCH ;;
      make.xdelta3) timed xdelta3 -9 -f -e -s "$old" "$new" PATCH ;;
      apply.qrbdiff)
        cp "$old" "$DATA/run/MODULE"
        timed "$BIN/qrbpatch" /Q /NOP -f:MODULE /NOSUBDIRSEARCH PATCH
        mv "$DATA/run/MODULE" "$DATA/run/OUT" ;;
      apply.qrbdiff40) timed bspatch "$old" OUT PATCH ;;
      apply.bsdiff) timed bspatch "$old" OUT PATCH ;;
      apply.xdelta3) timed xdelta3 -d -f -s "$old" PATCH OUT ;;
    esac
    if [ "$kind" = make ]; then
      cp "$DATA/run/PATCH" "$DATA/$input.$tool.patch"
    elif ! cmp -s "$DATA/run/OUT" "$new"; then
      echo "bench: $tool did not rebuild $input" >&2
      exit 1
    fi
    echo "$T" >>"$DATA/times"
    echo "$M" >>"$DATA/peaks"
  done
  MED_T=$(median <"$DATA/times")
  MED_M=$(median <"$DATA/peaks")
}

declare -A SIZE MAKE_T MAKE_M APPLY_T APPLY_M
inputs=(program scattered unrelated)
tools=(qrbdiff qrbdiff40 bsdiff xdelta3)
label() {
  case $1 in
    qrbdiff) echo "qrbdiff / qrbpatch" ;;
    qrbdiff40) echo "qrbdiff --format=bsdiff40 / bspatch" ;;
    bsdiff) echo "bsdiff / bspatch" ;;
    xdelta3) echo "xdelta3 -9" ;;
  esac
}

make_inputs
row "# Patch tools, median of $N runs ($(nproc) cores)"
row ""
row "| input | old -> new bytes | tool | patch bytes | make s | make peak MiB | apply s | apply peak MiB |"
row "|---|---|---|---:|---:|---:|---:|---:|"
for input in "${inputs[@]}"; do
  sizes="$(stat -c %s "$DATA/$input.old") -> $(stat -c %s "$DATA/$input.new")"
  for tool in "${tools[@]}"; do
    measure make "$input" "$tool"
    MAKE_T[$input.$tool]=$MED_T MAKE_M[$input.$tool]=$MED_M
    SIZE[$input.$tool]=$(stat -c %s "$DATA/$input.$tool.patch")
    measure apply "$input" "$tool"
    APPLY_T[$input.$tool]=$MED_T APPLY_M[$input.$tool]=$MED_M
    row "| $input | $sizes | $(label "$tool") | ${SIZE[$input.$tool]} | $(fmt "${MAKE_T[$input.$tool]}" %.3f) |" \
        "$(mib "${MAKE_M[$input.$tool]}") | $(fmt "${APPLY_T[$input.$tool]}" %.3f) | $(mib "${APPLY_M[$input.$tool]}") |"
  done
done

row ""
row "| goal | program | scattered | unrelated |"
row "|---|---|---|---|"
goal() {  # goal TEXT ARRAY TOOL-A TOOL-B FACTOR: met when A <= FACTOR * B
  local -n values=$2
  local line="| $1 |" input a b
  for input in "${inputs[@]}"; do
    a=${values[$input.$3]} b=${values[$input.$4]}
    line+=" $(awk -v a="$a" -v b="$b" -v f="$5" 'BEGIN { printf "%s (%.2f)", (a <= f * b) ? "met" : "MISSED", a / b }') |"
  done
  row "$line"
}
goal "patch bytes <= bsdiff's (qrbdiff/bsdiff)" SIZE qrbdiff bsdiff 1
goal "make time <= 1/3 of bsdiff's (qrbdiff/bsdiff)" MAKE_T qrbdiff bsdiff 0.3334
goal "make peak memory <= 0.7 x bsdiff's (qrbdiff/bsdiff)" MAKE_M qrbdiff bsdiff 0.7
goal "apply time <= bspatch's (qrbpatch/bspatch)" APPLY_T qrbdiff bsdiff 1

# The plot: patch size and make time per input, one bar per tool.
plot_data=$OUT/patch_tools.dat
{
  echo "# input ${tools[*]}"
  for input in "${inputs[@]}"; do
    line="$input"
    for tool in "${tools[@]}"; do line+=" ${SIZE[$input.$tool]}"; done
    for tool in "${tools[@]}"; do line+=" ${MAKE_T[$input.$tool]}"; done
    echo "$line"
  done
} >"$plot_data"
gnuplot <<PLOT
set terminal pngcairo size 1100,480 noenhanced
set output '$PLOTS/patch_tools.png'
set multiplot layout 1,2 title 'Patch tools on the same inputs (median of $N runs)'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.8 border -1
set key top left
set grid ytics
set logscale y
set title 'patch size (bytes)'
set yrange [10000:5e6]
plot '$plot_data' using 2:xtic(1) title 'qrbdiff', '' using 3 title 'qrbdiff bsdiff40', '' using 4 title 'bsdiff', '' using 5 title 'xdelta3 -9'
set title 'make time (s)'
set yrange [0.01:100]
plot '$plot_data' using 6:xtic(1) title 'qrbdiff', '' using 7 title 'qrbdiff bsdiff40', '' using 8 title 'bsdiff', '' using 9 title 'xdelta3 -9'
unset multiplot
PLOT
echo "table: $TABLE  plot: $PLOTS/patch_tools.png"
