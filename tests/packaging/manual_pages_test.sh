#!/usr/bin/env bash
# Every manual page formats without a warning, man shows it, its NAME is the
# page's own, and a program's page names every option of its --help.
#   manual_pages_test.sh BIN-DIR PAGE...
set -uo pipefail
bin=$1
shift
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for page in "$@"; do
  file=${page##*/}
  name=${file%.*}
  warnings=$(groff -ww -z -man -t "$page" 2>&1) || fail "$file: groff failed"
  [[ -z $warnings ]] || fail "$file: groff warns: $warnings"
  shown=$(MANWIDTH=80 man --warnings -P cat -l "$page" 2>"$page.man-err") || fail "$file: man -l failed"
  [[ ! -s $page.man-err ]] || fail "$file: man warns: $(cat "$page.man-err")"
  rm -f "$page.man-err"
  grep -q "^NAME" <<<"$shown" || fail "$file: man -l shows no NAME section"
  # The NAME line, as apropos reads it.
  whatis=$(sed -n '/^NAME/{n;p;q}' <<<"$shown" | tr -s ' ' | sed 's/^ //')
  [[ $whatis == "$name - "* ]] || fail "$file: the NAME line is \"$whatis\""
  if [[ -x $bin/$name ]]; then
    help=$("$bin/$name" --help) || fail "$file: $name --help failed"
    for option in $(grep -oE -- '(^|[ [|])(--?[a-z][a-z-]*=?|/[A-Z]+|-f:)' <<<"$help" | tr -d ' [|' | sort -u); do
      grep -qF -- "$option" <<<"$shown" || fail "$file: $name --help has $option, the page does not"
    done
  fi
done

if [[ $failures -ne 0 ]]; then
  echo "$failures manual page checks failed"
  exit 1
fi
echo "$# manual pages checked"
