#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and AddressSanitizer in
# build-fuzz/, then fuzzes each of them for a while, all at once.
#   bash fuzz/run.sh              every target for 10 minutes
#   bash fuzz/run.sh 20           every target for 20 seconds (CI)
#   bash fuzz/run.sh 3600 patch   one target for an hour
# The seeds in fuzz/corpus/<target>/ stay as they are; what the fuzzer
# finds goes to build-fuzz/corpus/<target>/, and a crashing input to
# build-fuzz/findings/<target>/. The status is nonzero when any target
# found something.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(manifest log drive_table qrb_path patch hold_file module_digests)

bash scripts/install-deps.sh build fuzz
build=build-fuzz
CXX=clang++ cmake -S . -B "$build" -DQRB_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"${QRB_JOBS:-$(nproc)}" --target "${targets[@]/#/fuzz_}"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/findings/$t"
  "$build/bin/fuzz_$t" "$build/corpus/$t" "fuzz/corpus/$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/findings/$t/" >"$build/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz_${targets[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "$build/fuzz_${targets[$i]}.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz_${targets[$i]}: FINDING, see $build/fuzz_${targets[$i]}.log and $build/findings/${targets[$i]}/"
    status=1
  fi
done
exit $status
