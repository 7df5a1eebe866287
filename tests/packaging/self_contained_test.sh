#!/usr/bin/env bash
# The programs that are copied onto fix packages and target systems need no
# shared library: no dynamic section, no program interpreter.
#   self_contained_test.sh SANITIZED PROGRAM...
set -uo pipefail
if [[ $1 == ON ]]; then
  echo "skipped: the sanitizers' runtime is a shared library, so the sanitizer build links dynamically"
  exit 77
fi
shift
failures=0
for program in "$@"; do
  needed=$(readelf -d "$program" 2>&1 | grep NEEDED)
  if [[ -n $needed ]]; then
    echo "FAIL: ${program##*/} needs shared libraries:"
    echo "$needed"
    failures=$((failures + 1))
  fi
  if readelf -l "$program" | grep -q INTERP; then
    echo "FAIL: ${program##*/} names a program interpreter"
    failures=$((failures + 1))
  fi
  # And it runs with nothing of the host's library search to help it.
  env -i LD_LIBRARY_PATH=/nonexistent "$program" --version >/dev/null ||
    { echo "FAIL: ${program##*/} --version failed"; failures=$((failures + 1)); }
done
[[ $failures -eq 0 ]] || exit 1
echo "$# programs need no shared library"
