#!/usr/bin/env bash
# Start-up: the wrong-argument warning (`qrbfix` with no argument) and the
# listing of an empty installation log (`qrbfix C:`), each against
# `/bin/true` run the same way (directly by the runner, output to
# /dev/null). Wall time and peak resident set.
#   bash bench/startup.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bench_build run_stats qrbfix log_gen
bench_start startup
bench_drive_c startup
mkdir -p "$dir/c/QRB/INSTALL"
"$BIN/log_gen" 0 "$dir/c/QRB/INSTALL/LOGU001.QRB"

warning=("$BIN/qrbfix")
empty_list=("$BIN/qrbfix" C:)
true_cmd=(/bin/true)
n=$(runs 101)

row "| run | runs | qrbfix (ms) | /bin/true (ms) | median ratio | goal <= 2 | qrbfix peak RSS (MiB) | /bin/true peak RSS (MiB) | goal < 4 MiB |"
row "|---|---:|---:|---:|---:|---|---:|---:|---|"
for what in warning empty_list; do
  ab_run "$what" "$n" "$what" true_cmd
  row "| qrbfix ${what/_/ } | $n | $(ms "$A_WALL") | $(ms "$B_WALL") | $(fmt "$RATIO" %.2f) | $(verdict "$RATIO" 2) | $(mib "$A_RSS") | $(mib "$B_RSS") | $(verdict "$A_RSS" 4095) |"
done
echo "table: $TABLE"
