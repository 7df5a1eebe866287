# Shared by the benchmark scripts: building, the A/B runner, medians and
# plots. Source it; it sets
#   ROOT   the checkout            BIN   the Release binaries (build-bench/bin)
#   WORK   scratch trees           OUT   raw runs and tables (build-bench/bench-out)
#   PLOTS  where the png plots go (bench/plots)
# QRB_BENCH_BUILD and QRB_BENCH_WORK move the build and the scratch trees;
# QRB_BENCH_RUNS overrides every script's run count.

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$BENCH_DIR/.." && pwd)
BUILD=${QRB_BENCH_BUILD:-$ROOT/build-bench}
BIN=$BUILD/bin
WORK=${QRB_BENCH_WORK:-$BUILD/bench-work}
OUT=$BUILD/bench-out
PLOTS=$BENCH_DIR/plots

bench_build() {
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$BUILD" -j"$(nproc)" --target "$@" >"$OUT.build.log" 2>&1 || {
    tail -30 "$OUT.build.log" >&2
    echo "bench: build failed, see $OUT.build.log" >&2
    exit 1
  }
}

bench_start() {  # NAME: the script's name, for its table and raw files
  BENCH_NAME=$1
  mkdir -p "$OUT" "$WORK" "$PLOTS"
  TABLE=$OUT/$BENCH_NAME.md
  : >"$TABLE"
}

# A fresh scratch directory $WORK/NAME, set as `dir`, with one fixed drive
# C: in $dir/c that QRB_DRIVES names.
bench_drive_c() {  # NAME
  dir=$WORK/$1
  rm -rf "$dir"
  mkdir -p "$dir/c"
  printf 'C: %s fixed\n' "$dir/c" >"$dir/drives"
  export QRB_DRIVES=$dir/drives
}

runs() { echo "${QRB_BENCH_RUNS:-$1}"; }

# The smallest and the largest of the numbers on standard input, one a
# line, as "MIN MAX".
min_max() {
  sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { if (NR == 0) print "nan nan"; else print lo, hi }'
}

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs one command under run_stats, appending "wall self total rss status".
# AB_STDIN and AB_STDOUT redirect the command (default: /dev/null both).
measure_once() {
  local raw=$1
  shift
  "$BIN/run_stats" -o "$raw" -i "${AB_STDIN:-/dev/null}" -- "$@" >"${AB_STDOUT:-/dev/null}"
}

# ab_run LABEL N ARRAY_A ARRAY_B
# Runs the commands held in the two arrays N times each, alternating A B,
# B A, A B ... so that drift in the machine hits both sides alike. Before
# each run the function named by PREP_A or PREP_B runs (untimed), after it
# CHECK_A or CHECK_B (untimed; it should exit on a wrong result).
# Writes $OUT/$BENCH_NAME.LABEL.raw (pair side wall self total rss status)
# and sets A_WALL B_WALL RATIO DIFF A_RSS B_RSS A_SELF A_TOTAL B_TOTAL
# (medians; RATIO and DIFF are the medians of the pairwise ratios A/B and
# differences A-B of wall time), and the spreads as "MIN MAX": A_WALL_MM,
# B_WALL_MM and RATIO_MM (wall times and pairwise ratios), A_SELF_MM (A's
# own CPU time) and SELF_SHARE_MM (A's own CPU time over its wall time, run
# by run).
ab_run() {
  local label=$1 n=$2
  local -n ab_cmd_a=$3 ab_cmd_b=$4
  local raw=$OUT/$BENCH_NAME.$label.raw tmp=$OUT/.one
  : >"$raw"
  local i side order wall self total rss status
  for ((i = 0; i < n; i++)); do
    if ((i % 2 == 0)); then order="A B"; else order="B A"; fi
    for side in $order; do
      local prep=PREP_$side check=CHECK_$side
      [ -n "${!prep:-}" ] && "${!prep}"
      : >"$tmp"
      if [ "$side" = A ]; then measure_once "$tmp" "${ab_cmd_a[@]}"; else measure_once "$tmp" "${ab_cmd_b[@]}"; fi
      read -r wall self total rss status <"$tmp"
      if [ "$status" != 0 ]; then
        echo "bench: $label side $side run $i exited with $status" >&2
        exit 1
      fi
      [ -n "${!check:-}" ] && "${!check}"
      echo "$i $side $wall $self $total $rss $status" >>"$raw"
    done
  done
  A_WALL=$(awk '$2 == "A" { print $3 }' "$raw" | median)
  B_WALL=$(awk '$2 == "B" { print $3 }' "$raw" | median)
  A_SELF=$(awk '$2 == "A" { print $4 }' "$raw" | median)
  A_TOTAL=$(awk '$2 == "A" { print $5 }' "$raw" | median)
  B_TOTAL=$(awk '$2 == "B" { print $5 }' "$raw" | median)
  A_RSS=$(awk '$2 == "A" { print $6 }' "$raw" | median)
  B_RSS=$(awk '$2 == "B" { print $6 }' "$raw" | median)
  RATIO=$(awk '$2 == "A" { a[$1] = $3 } $2 == "B" { b[$1] = $3 }
               END { for (i in a) print a[i] / b[i] }' "$raw" | median)
  DIFF=$(awk '$2 == "A" { a[$1] = $3 } $2 == "B" { b[$1] = $3 }
              END { for (i in a) print a[i] - b[i] }' "$raw" | median)
  A_WALL_MM=$(awk '$2 == "A" { print $3 }' "$raw" | min_max)
  B_WALL_MM=$(awk '$2 == "B" { print $3 }' "$raw" | min_max)
  A_SELF_MM=$(awk '$2 == "A" { print $4 }' "$raw" | min_max)
  SELF_SHARE_MM=$(awk '$2 == "A" { print $4 / $3 }' "$raw" | min_max)
  RATIO_MM=$(awk '$2 == "A" { a[$1] = $3 } $2 == "B" { b[$1] = $3 }
                  END { for (i in a) print a[i] / b[i] }' "$raw" | min_max)
}

# Formatting for the tables: seconds as milliseconds, KiB as MiB.
ms() { awk -v s="$1" 'BEGIN { printf "%.2f", s * 1000 }'; }
# A median with its spread: "MEDIAN (MIN-MAX)", seconds as milliseconds
# (ms_mm) or a plain number in the printf format given (fmt_mm).
ms_mm() {  # MEDIAN "MIN MAX"
  local lo hi
  read -r lo hi <<<"$2"
  echo "$(ms "$1") ($(ms "$lo")-$(ms "$hi"))"
}
fmt_mm() {  # MEDIAN "MIN MAX" FORMAT
  local lo hi
  read -r lo hi <<<"$2"
  echo "$(fmt "$1" "$3") ($(fmt "$lo" "$3")-$(fmt "$hi" "$3"))"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.2f", k / 1024 }'; }
fmt() { awk -v x="$1" -v f="$2" 'BEGIN { printf f, x }'; }
pct() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f%%", 100 * a / b }'; }
# A share "MIN MAX" (0.05 for 5%) as "MIN-MAX%".
pct_mm() {
  local lo hi
  read -r lo hi <<<"$1"
  awk -v lo="$lo" -v hi="$hi" 'BEGIN { printf "%.1f-%.1f%%", 100 * lo, 100 * hi }'
}
# Whether $1 <= $2 numerically: "met" or "MISSED".
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "met" : "MISSED" }'; }

# Appends a line to the script's table and prints it.
row() {
  echo "$*" | tee -a "$TABLE"
}

# plot NAME TITLE XLABEL DATAFILE "col:title" ...
# A png with one line per column pair (x in column 1), log scale on both
# axes, into $PLOTS/NAME.png.
plot() {
  local name=$1 title=$2 xlabel=$3 data=$4
  shift 4
  local series="" column_title col what
  for column_title in "$@"; do
    col=${column_title%%:*}
    what=${column_title#*:}
    series+="${series:+, }'$data' using 1:$col with linespoints title '$what'"
  done
  gnuplot <<EOF
set terminal pngcairo size 800,500 noenhanced
set output '$PLOTS/$name.png'
set title '$title'
set xlabel '$xlabel'
set ylabel 'median wall time (ms)'
set logscale xy
set grid
set key top left
plot $series
EOF
}
