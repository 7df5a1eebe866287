#!/usr/bin/env bash
# scripts/install-deps.sh asks apt-get for the missing packages of the
# groups it is given, and never calls apt-get when none is missing. dpkg-query
# and apt-get are stand-ins on PATH that read and record.
#   install_deps_test.sh SCRIPT
set -uo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
# dpkg-query -W -f=... PACKAGE: installed unless listed in $MISSING_FILE
for p; do :; done
grep -qx "$p" "$MISSING_FILE" && exit 1
printf 'install ok installed'
STUB
cat >"$work/bin/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$CALLS_FILE"
STUB
cat >"$work/bin/sudo" <<'STUB'
#!/bin/sh
exec "$@"
STUB
chmod +x "$work/bin/"*
export MISSING_FILE=$work/missing CALLS_FILE=$work/calls

failures=0
# run MISSING-PACKAGES EXPECTED-INSTALL GROUP...: EXPECTED-INSTALL is the
# package list of the apt-get install call, "" for none at all.
run() {
  printf '%s\n' $1 >"$MISSING_FILE"
  : >"$CALLS_FILE"
  local expected=$2
  shift 2
  PATH=$work/bin:$PATH bash "$script" "$@" >/dev/null 2>&1 ||
    { echo "FAIL: install-deps.sh $* failed"; failures=$((failures + 1)); return; }
  local got
  got=$(sed -n 's/^apt-get install -y -q --no-install-recommends //p' "$CALLS_FILE")
  if [[ -z $expected ]]; then
    [[ ! -s $CALLS_FILE ]] ||
      { echo "FAIL: install-deps.sh $* called apt-get with nothing missing: $(cat "$CALLS_FILE")"; failures=$((failures + 1)); }
  elif [[ $got != "$expected" ]]; then
    echo "FAIL: install-deps.sh $* installed \"$got\", not \"$expected\""
    failures=$((failures + 1))
  fi
}

run "" "" build test
run "" ""
run "lintian" "" build test          # not a package of these groups
run "lintian" "lintian" build package
run "clang xdelta3 lintian" "clang lintian xdelta3"
run "cmake attr" "attr cmake" build demo
run "attr" "attr" demo                # build is always included, attr only here

# A group that does not exist is a wrong command line.
PATH=$work/bin:$PATH bash "$script" nonsense >/dev/null 2>&1
[[ $? -eq 2 ]] || { echo "FAIL: an unknown group was accepted"; failures=$((failures + 1)); }

[[ $failures -eq 0 ]] || exit 1
echo "every install-deps case passed"
