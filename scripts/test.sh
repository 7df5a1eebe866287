#!/usr/bin/env bash
# Builds everything and runs every test.
#   bash scripts/test.sh            the normal build, in build/
#   QRB_SANITIZE=1 bash scripts/test.sh
#                                   AddressSanitizer and UndefinedBehaviorSanitizer, in build-asan/
# QRB_JOBS sets the number of build jobs and of tests run at once (the
# number of cores when not set), for a machine that others share.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh build test ansible

if [ "${QRB_SANITIZE:-0}" = 1 ]; then
  build=build-asan
  flags=(-DQRB_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build=build
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
fi

jobs=${QRB_JOBS:-$(nproc)}
cmake -S . -B "$build" "${flags[@]}"
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
