#!/usr/bin/env bash
# The include check fails on each kind of include that goes against the
# layout table, and passes a file that keeps to it. Each case plants one
# line in a copy of one file (a new file where it names none), beside a copy
# of README.md, hands the check that file and names what it must say; a last
# case gives no file, so that the check walks the small tree itself.
#   check_includes_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
check=$source_dir/tests/layers/check_includes.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# plant TREE FILE LINE: README.md and FILE in TREE, FILE a copy of the
# source's with LINE before its first, or LINE alone where the source has
# no such file.
plant() {
  mkdir -p "$(dirname "$1/$2")"
  cp "$source_dir/README.md" "$1/"
  if [ -e "$source_dir/$2" ]; then
    { echo "$3"; cat "$source_dir/$2"; } > "$1/$2"
  else
    echo "$3" > "$1/$2"
  fi
}

failures=0
# case name | file to plant in | line to plant | expected status | text the output must hold
cases=(
  'upward from services|src/services/console.cc|#include "records/tables.h"|1|src/services/console.cc:1: includes "records/tables.h" of records, which src/services may not include'
  'codec reaching the host|src/codec/format.cc|#include "host/platform.h"|1|src/codec/format.cc:1: includes "host/platform.h" of host, which src/codec may not include'
  'safeguard reaching apply|src/safeguard/diskette.h|#include "apply/patch.h"|1|src/safeguard/diskette.h:1: includes "apply/patch.h" of apply, which src/safeguard may not include'
  'host reaching services|src/host/platform.cc|  #  include "services/console.h"|1|src/host/platform.cc:1: includes "services/console.h" of services, which src/host may not include'
  'tool reaching the records|tools/pack/package_build.cc|#include "records/tables.h"|1|tools/pack/package_build.cc:1: includes "records/tables.h" of records, which tools/pack may not include'
  'tool reaching the installer|tools/common/tool_place.cc|#include "run/run_sequence.h"|1|tools/common/tool_place.cc:1: includes "run/run_sequence.h" of run, which tools/common may not include'
  'header of no folder|src/records/tables.cc|#include "tables.h"|1|src/records/tables.cc:1: includes "tables.h", which names no folder'
  'folder not in the table|src/extra/extra.cc|#include "codec/format.h"|1|src/extra: a folder of sources that the layout table of README.md does not name'
  'tool calling the host|tools/atrkit/atrkit_tool.cc|#include <unistd.h>|1|tools/atrkit/atrkit_tool.cc:1: includes <unistd.h>, a header of the host, which only a folder with <host> may include'
  'services calling the host|src/services/file_services.cc|#include <sys/stat.h>|1|src/services/file_services.cc:1: includes <sys/stat.h>, a header of the host, which only a folder with <host> may include'
  'host calling the host|src/host/platform.cc|#include <sys/stat.h>|0|'
  'language library in a codec|src/codec/format.cc|#include <cerrno>|0|'
  'downward from the entry|src/run/run_sequence.cc|#include "codec/format.h"|0|'
  'own folder|src/codec/format.cc|#include "codec/text_mode.h"|0|'
  'tests unchecked|tests/unit/tools/patch/qrbpatch_test.cc|#include "run/run_sequence.h"|0|'
  'unit tests of a layer|tests/unit/safeguard/restore_test.cc|#include "apply/patch.h"|0|'
  'unit tests the table names|tests/unit/contract/platform_contract_test.cc|#include "run/run_sequence.h"|0|'
  'end-to-end tests of a program|tests/e2e/qrbadm/label_test.cc|#include "e2e/harness.h"|0|'
  'unit tests of no folder|tests/unit/flows/restore_test.cc|#include "safeguard/restore.h"|1|tests/unit/flows: a folder of unit tests that mirrors no folder of src/ or tools/ in the layout table of README.md'
  'unit tests of no tool|tests/unit/tools/extra/extra_test.cc|#include "codec/format.h"|1|tests/unit/tools/extra: a folder of unit tests that mirrors no folder of src/ or tools/ in the layout table of README.md'
  'end-to-end tests of no program|tests/e2e/qrbzap/zap_test.cc|#include "e2e/harness.h"|1|tests/e2e/qrbzap: a folder of end-to-end tests of no program that the row of tests/e2e/ in README.md names'
  'end-to-end tests of no folder|tests/e2e/loose_test.cc|#include "e2e/harness.h"|1|tests/e2e: test sources outside a folder of tests/unit/ or tests/e2e/'
  'tests in a folder of their own|tests/adm/label_test.cc|#include "e2e/harness.h"|1|tests/adm: test sources outside a folder of tests/unit/ or tests/e2e/'
  'shared test code|tests/support/e2e/harness.cc|#include "run/run_sequence.h"|0|'
)

for entry in "${cases[@]}"; do
  IFS='|' read -r name file line want_status want_text <<< "$entry"
  tree=$work/tree
  rm -rf "$tree"
  plant "$tree" "$file" "$line"
  set +e
  output=$(bash "$check" "$tree" "$file" 2>&1)
  status=$?
  set -e
  if [ "$status" != "$want_status" ]; then
    echo "FAIL $name: status $status, expected $want_status; output:"
    echo "$output"
    failures=$((failures + 1))
  elif [ -n "$want_text" ] && ! grep -qxF -- "$want_text" <<< "$output"; then
    echo "FAIL $name: the output lacks the line"
    echo "  $want_text"
    echo "output:"
    echo "$output"
    failures=$((failures + 1))
  elif [ "$want_status" = 0 ] && [ -n "$output" ]; then
    echo "FAIL $name: passed, but said"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
done

# Without a list of files the check takes every source under src/ and
# tools/ and every test source outside tests/support/ of the tree it is given.
tree=$work/tree
rm -rf "$tree"
plant "$tree" src/services/console.cc '#include "records/tables.h"'
plant "$tree" tools/extra/extra.cc '#include "codec/format.h"'
plant "$tree" tests/unit/flows/restore_test.cc '#include "safeguard/restore.h"'
set +e
output=$(bash "$check" "$tree" 2>&1)
status=$?
set -e
want='src/services/console.cc:1: includes "records/tables.h" of records, which src/services may not include
tools/extra: a folder of sources that the layout table of README.md does not name
tests/unit/flows: a folder of unit tests that mirrors no folder of src/ or tools/ in the layout table of README.md'
if [ "$status" = 1 ] && [ "$output" = "$want" ]; then
  echo "ok   whole tree walked"
else
  echo "FAIL whole tree walked: status $status, expected 1; output:"
  echo "$output"
  failures=$((failures + 1))
fi
[ "$failures" = 0 ]
