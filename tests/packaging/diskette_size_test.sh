#!/usr/bin/env bash
# PATCH.EXE travels on every fix package, and a package may be a 1.44 MB
# diskette: stripped, it leaves at least 256 KiB of the diskette for the
# manifest, MODULE.SHA, README.1ST and the package's patch files. ATRKIT.EXE,
# which goes onto target systems, fits a diskette of its own with the same
# room. Sizes count as the drive table's capacity counts them, each file
# rounded up to 512 bytes.
#   diskette_size_test.sh SANITIZED BUILD_TYPE PATCH_TOOL ATTRIBUTE_TOOL
set -uo pipefail
if [[ $1 == ON ]]; then
  echo "skipped: the sanitizer build links the tools dynamically and instrumented"
  exit 77
fi
if [[ $2 == Debug ]]; then
  echo "skipped: a debug build is not optimised for size, and is not what travels"
  exit 77
fi
capacity=1474560
room=$((256 * 1024))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # NAME PROGRAM
  strip -o "$work/$1" "$2" || { echo "FAIL: cannot strip $2"; failures=$((failures + 1)); return; }
  local bytes=$(stat -c %s "$work/$1")
  local taken=$(((bytes + 511) / 512 * 512))
  local left=$((capacity - taken))
  if ((left < 0)); then
    echo "$1: $bytes bytes stripped, $((-left)) bytes more than a $capacity-byte diskette holds"
  else
    echo "$1: $bytes bytes stripped, $left bytes of a $capacity-byte diskette left"
  fi
  if ((left < room)); then
    echo "FAIL: $1 leaves less than $room bytes of the diskette"
    failures=$((failures + 1))
  fi
}
check PATCH.EXE "$3"
check ATRKIT.EXE "$4"
[[ $failures -eq 0 ]] || exit 1
echo "PATCH.EXE and ATRKIT.EXE each leave $room bytes of a diskette"
