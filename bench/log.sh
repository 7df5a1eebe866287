#!/usr/bin/env bash
# The installation log at 1,000, 10,000 and 100,000 records.
#  listing  `qrbfix C: | wc -c` (5 lines a record) against
#           `cat LOGU001.QRB | wc -c`, both through `sh -c`;
#  install  a one-module package (replaced, fixed archive drive) onto a system
#           with the log, against the same install with no log: the
#           difference is what the log costs; it is set against copying the
#           log once, durably (`cp` + `sync` of the copy) and not;
#  memory   peak resident set of qrbfix itself, listing and installing;
#  bound    what holding the log's size in memory costs by itself
#           (hold_memory: allocate, write each page, free), against `true`;
#  long     the listing again on logs whose records carry long paths (a
#           60-character pathname, archive and backup paths of 200), at
#           100,000 and 1,000,000 records, where formatting weighs most.
#   bash bench/log.sh               QRB_BENCH_RECORDS="1000 10000" to choose
#                                   QRB_BENCH_LONG_RECORDS="100000" likewise
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bench_build run_stats qrbfix log_gen manifest_gen hold_memory
bench_start log
dir=$WORK/log
rm -rf "$dir"
mkdir -p "$dir/c/QRB/INSTALL" "$dir/c/QRB/DLL" "$dir/d" "$dir/fix"
printf 'B: %s fixed\nC: %s fixed\nD: %s fixed\n' "$dir/fix" "$dir/c" "$dir/d" >"$dir/drives"
export QRB_DRIVES=$dir/drives
log=$dir/c/QRB/INSTALL/LOGU001.QRB
head -c 1048576 /dev/urandom >"$dir/base.dll"
head -c 1048577 /dev/urandom >"$dir/fix/M0001.DLL"
"$BIN/manifest_gen" "$dir/fix/module.log" 1001 2000000 'M0001.DLL,\QRB\DLL,M0001.PAT,1048576,1048577,R'

pristine=""
reset_system() {
  cp "$dir/base.dll" "$dir/c/QRB/DLL/M0001.DLL"
  rm -rf "$dir/d/ARCHIVE" "$dir/c/QRB/INSTALL/LOGU001.BAK" "$dir/copy.qrb"
  if [ -n "$pristine" ]; then cp "$pristine" "$log"; else rm -f "$log"; fi
  sync -f "$dir"
}
with_log() { pristine=$dir/log.$records; reset_system; }
without_log() { pristine=""; reset_system; }
check_install() {
  grep -q "Fix successfully applied." "$dir/out" || { echo "bench: install failed:" >&2; cat "$dir/out" >&2; exit 1; }
}
clear_copy() { rm -f "$dir/copy.qrb"; sync -f "$dir"; }

list_a=(sh -c "'$BIN/qrbfix' C: | wc -c")
list_b=(sh -c "cat '$log' | wc -c")
install_a=("$BIN/qrbfix" B: C: D:)
install_b=("$BIN/qrbfix" B: C: D:)
copy_a=(sh -c "cp '$log' '$dir/copy.qrb' && sync '$dir/copy.qrb'")
copy_b=(sh -c "cp '$log' '$dir/copy.qrb'")

list_table=$OUT/log.list.md
install_table=$OUT/log.install.md
echo "| records | log (MiB) | qrbfix C: \| wc -c (ms, min-max) | cat \| wc -c (ms, min-max) | median ratio (min-max) | goal <= 2 | qrbfix peak RSS (MiB) |" >"$list_table"
echo "|---:|---:|---:|---:|---:|---|---:|" >>"$list_table"
echo "| records | install (ms) | same, no log (ms) | added (ms) | cp + sync of the log (ms) | cp (ms) | added / (cp + sync) | goal <= 2 | peak RSS (MiB) | limit 1.5 x log + 8 (MiB) | goal | holding the log in memory alone (ms) |" >"$install_table"
echo "|---:|---:|---:|---:|---:|---:|---:|---|---:|---:|---|---:|" >>"$install_table"
data=$OUT/log.dat
: >"$data"

for records in ${QRB_BENCH_RECORDS:-1000 10000 100000}; do
  "$BIN/log_gen" "$records" "$dir/log.$records"
  log_mib=$(mib $(($(stat -c %s "$dir/log.$records") / 1024)))
  runs_n=$(runs 11)

  with_log
  lines=$("$BIN/qrbfix" C: | wc -l)
  [ "$lines" -eq $((5 * records)) ] || { echo "bench: listing gave $lines lines for $records records" >&2; exit 1; }
  PREP_A="" PREP_B="" CHECK_A="" CHECK_B=""
  ab_run "list.$records" "$runs_n" list_a list_b
  list_ms=$(ms "$A_WALL") cat_ms=$(ms "$B_WALL") list_ratio=$RATIO
  list_cell=$(ms_mm "$A_WALL" "$A_WALL_MM") cat_cell=$(ms_mm "$B_WALL" "$B_WALL_MM")
  ratio_cell=$(fmt_mm "$RATIO" "$RATIO_MM" %.2f)
  : >"$OUT/.rss"
  for i in 1 2 3; do "$BIN/run_stats" -o "$OUT/.rss" -- "$BIN/qrbfix" C: >/dev/null; done
  list_rss=$(awk '{ print $4 }' "$OUT/.rss" | median)
  echo "| $records | $log_mib | $list_cell | $cat_cell | $ratio_cell | $(verdict "$list_ratio" 2) | $(mib "$list_rss") |" >>"$list_table"

  PREP_A=with_log PREP_B=without_log CHECK_A=check_install CHECK_B=check_install
  AB_STDOUT=$dir/out ab_run "install.$records" "$runs_n" install_a install_b
  inst_ms=$(ms "$A_WALL") empty_ms=$(ms "$B_WALL") added=$DIFF inst_rss=$A_RSS

  with_log
  PREP_A=clear_copy PREP_B=clear_copy CHECK_A="" CHECK_B=""
  ab_run "copy.$records" "$runs_n" copy_a copy_b
  copy_ms=$A_WALL copy_plain_ms=$B_WALL
  hold_a=("$BIN/hold_memory" "$(stat -c %s "$dir/log.$records")")
  true_b=(/bin/true)
  PREP_A="" PREP_B=""
  ab_run "hold.$records" "$runs_n" hold_a true_b
  hold=$DIFF
  per_copy=$(awk -v a="$added" -v c="$copy_ms" 'BEGIN { printf "%.2f", a / c }')
  limit_kib=$(awk -v b="$(stat -c %s "$dir/log.$records")" 'BEGIN { print 1.5 * b / 1024 + 8192 }')
  echo "| $records | $inst_ms | $empty_ms | $(ms "$added") | $(ms "$copy_ms") | $(ms "$copy_plain_ms") | $per_copy | $(verdict "$per_copy" 2) | $(mib "$inst_rss") | $(mib "$limit_kib") | $(verdict "$inst_rss" "$limit_kib") | $(ms "$hold") |" >>"$install_table"
  echo "$records $list_ms $cat_ms $(ms "$added") $(ms "$copy_ms") $(ms "$hold")" >>"$data"
  rm -f "$dir/log.$records"
done

long_table=$OUT/log.long.md
echo "| records, long paths | log (MiB) | listing bytes (MiB) | qrbfix C: \| wc -c (ms, min-max) | cat \| wc -c (ms, min-max) | median ratio (min-max) | goal <= 1.5 | qrbfix peak RSS (MiB) |" >"$long_table"
echo "|---:|---:|---:|---:|---:|---:|---|---:|" >>"$long_table"
for records in ${QRB_BENCH_LONG_RECORDS:-100000 1000000}; do
  "$BIN/log_gen" "$records" "$log" long
  sync -f "$dir"
  log_mib=$(mib $(($(stat -c %s "$log") / 1024)))
  lines=$("$BIN/qrbfix" C: | wc -l)
  [ "$lines" -eq $((5 * records)) ] || { echo "bench: listing gave $lines lines for $records records" >&2; exit 1; }
  listed_mib=$(mib $(($("$BIN/qrbfix" C: | wc -c) / 1024)))
  PREP_A="" PREP_B="" CHECK_A="" CHECK_B=""
  ab_run "long.$records" "$(runs 11)" list_a list_b
  : >"$OUT/.rss"
  for i in 1 2 3; do "$BIN/run_stats" -o "$OUT/.rss" -- "$BIN/qrbfix" C: >/dev/null; done
  echo "| $records | $log_mib | $listed_mib | $(ms_mm "$A_WALL" "$A_WALL_MM") | $(ms_mm "$B_WALL" "$B_WALL_MM") | $(fmt_mm "$RATIO" "$RATIO_MM" %.2f) | $(verdict "$RATIO" 1.5) | $(mib "$(awk '{ print $4 }' "$OUT/.rss" | median)") |" >>"$long_table"
done
rm -f "$log"

cat "$list_table" "$install_table" "$long_table" | tee "$TABLE"
plot log "Installation log: cost against records" "records in LOGU001.QRB" "$data" \
  "2:qrbfix C: | wc -c" "3:cat LOGU001.QRB | wc -c" "4:install: added by the log" \
  "5:cp + sync of the log" "6:holding the log in memory alone"
echo "table: $TABLE  plot: $PLOTS/log.png"
