#!/usr/bin/env bash
# scripts/install-deps.sh asks apt-get for the missing packages of the
# groups it is given, and never calls apt-get when none is missing. dpkg-query
# and apt-get are stand-ins on PATH that read and record. Then the demo and
# the tests' script run on a machine where packages are missing.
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

# The scripts that a new user runs first install what they need before they
# use it: on a machine where the packages are missing, apt-get is asked for
# them before the build starts, and only then is anything of theirs looked
# for. The machine is a PATH without the programs of the missing packages;
# cmake and ctest are stand-ins that record, and apt-get "installs" attr by
# putting a setfattr on PATH when PROVIDE is set.
root=$(cd "$(dirname "$script")/.." && pwd)
mkdir "$work/sys" "$work/tmp"
for dir in /usr/local/bin /usr/bin /bin; do
  for program in "$dir"/*; do
    name=${program##*/}
    case $name in setfattr | getfattr | cmake | ctest | apt-get | dpkg-query | sudo) continue ;; esac
    [ -e "$work/sys/$name" ] || ln -s "$program" "$work/sys/$name"
  done
done
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "apt-get \$*" >>"\$CALLS_FILE"
case " \$* " in
  *" install "*" attr "*) [ -z "\$PROVIDE" ] || printf '#!/bin/sh\n' >"$work/bin/setfattr" ;;
esac
chmod +x "$work/bin/setfattr" 2>/dev/null
exit 0
STUB
for tool in cmake ctest; do
  printf '#!/bin/sh\necho "%s $*" >>"$CALLS_FILE"\n' "$tool" >"$work/bin/$tool"
done
chmod +x "$work/bin/"*

# fresh MISSING PROVIDE SCRIPT: runs SCRIPT (relative to the project) on the
# bare machine; its standard error is in $work/err, the calls in $CALLS_FILE.
fresh() {
  printf '%s\n' $1 >"$MISSING_FILE"
  : >"$CALLS_FILE"
  rm -f "$work/bin/setfattr"
  (cd "$work" && PROVIDE=$2 PATH=$work/bin:$work/sys TMPDIR=$work/tmp QRB_BUILD_DIR=$work/build \
    QRB_JOBS=1 bash "$root/$3" >/dev/null 2>"$work/err")
}
# first_call PATTERN: the number of the first recorded call that matches, 0 for none.
first_call() { grep -n -m1 -e "$1" "$CALLS_FILE" | cut -d: -f1 || true; }
expect() {  # expect WHAT CONDITION...
  local what=$1
  shift
  "$@" || { echo "FAIL: $what"; echo "  calls: $(tr '\n' ';' <"$CALLS_FILE")"; echo "  stderr: $(cat "$work/err")"; failures=$((failures + 1)); }
}
before() { [[ -n $1 && -n $2 && $1 -lt $2 ]]; }

fresh "attr" yes demo/run_demo.sh
expect "the demo did not ask apt-get for attr before it built" \
  before "$(first_call '^apt-get install .* attr')" "$(first_call '^cmake')"
expect "the demo stopped at setfattr although apt-get installed it" \
  bash -c '! grep -q "setfattr is missing" "$1"' _ "$work/err"

fresh "attr" "" demo/run_demo.sh
expect "the demo did not say that setfattr is missing after the install step" \
  grep -q "DEMO FAILED: setfattr is missing (Debian package attr)" "$work/err"
expect "the demo did not ask apt-get for attr before it looked for setfattr" \
  before "$(first_call '^apt-get install .* attr')" "$(first_call '^cmake')"

fresh "attr strace libgtest-dev" "" scripts/test.sh
expect "the tests' script did not ask apt-get for what is missing before it built" \
  before "$(first_call '^apt-get install .* attr libgtest-dev strace$')" "$(first_call '^cmake')"

[[ $failures -eq 0 ]] || exit 1
echo "every install-deps case passed"
