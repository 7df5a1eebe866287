#!/usr/bin/env bash
# The patch maker and the package builder load libc (with its loader) and
# libdivsufsort and nothing else, and take the suffix sorter from libdivsufsort: libzstd.a
# holds a private one under the same name, with another signature.
#   maker_libraries_test.sh SANITIZED PROGRAM...
set -uo pipefail
if [[ $1 == ON ]]; then
  echo "skipped: the sanitizers' runtime is a shared library, so the sanitizer build links every library dynamically"
  exit 77
fi
shift
failures=0
for program in "$@"; do
  name=${program##*/}
  needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
  # The C++ runtime linked in asks the loader itself for thread-local data.
  if [[ $needed != "ld-linux-x86-64.so.2 libc.so.6 libdivsufsort.so.3 " ]]; then
    echo "FAIL: $name needs: $needed"
    failures=$((failures + 1))
  fi
  if ! nm -D --undefined-only "$program" | grep -w divsufsort >/dev/null; then
    echo "FAIL: $name does not take divsufsort from libdivsufsort"
    failures=$((failures + 1))
  fi
  "$program" --version >/dev/null || { echo "FAIL: $name --version failed"; failures=$((failures + 1)); }
done
[[ $failures -eq 0 ]] || exit 1
echo "$# programs load libc and libdivsufsort only"
