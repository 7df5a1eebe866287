#!/usr/bin/env bash
# cmake --install puts every file in its place under a prefix, and the
# installed programs build and install the demo's packages on their own.
#   installed_test.sh BUILD-DIR SOURCE-DIR
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/qrbfix-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

expected=(
  sbin/qrbfix bin/qrbpatch bin/qrbdiff bin/atrkit bin/qrbpack
  share/man/man8/qrbfix.8.gz share/man/man1/qrbpatch.1.gz share/man/man1/qrbdiff.1.gz
  share/man/man1/atrkit.1.gz share/man/man1/qrbpack.1.gz share/man/man5/qrb-drives.5.gz
  share/bash-completion/completions/qrbfix share/bash-completion/completions/qrbpatch
  share/bash-completion/completions/qrbdiff share/bash-completion/completions/atrkit
  share/bash-completion/completions/qrbpack
  share/doc/qrbfix/README.md share/doc/qrbfix/doc/platform.md share/doc/qrbfix/doc/tools.md
  share/doc/qrbfix/doc/qrbadm.md
  share/doc/qrbfix/copyright share/doc/qrbfix/changelog.Debian.gz
  share/doc/qrbfix/examples/drives
)
for file in "${expected[@]}"; do
  [[ -f $prefix/$file ]] || fail "cmake --install left no $file"
done
for program in sbin/qrbfix bin/qrbpatch bin/qrbdiff bin/atrkit bin/qrbpack; do
  [[ -x $prefix/$program ]] || fail "$program is not executable"
done
# Every document of doc/ is there, and every link of the installed README
# into doc/, and of those documents to each other, resolves.
for doc in "$source"/doc/*.md; do
  cmp -s "$doc" "$prefix/share/doc/qrbfix/doc/${doc##*/}" || fail "doc/${doc##*/} is not installed"
done
for page in "$prefix"/share/doc/qrbfix/README.md "$prefix"/share/doc/qrbfix/doc/*.md; do
  while IFS= read -r link; do
    [[ -e $(dirname "$page")/$link ]] || fail "${page#"$prefix"/} links to $link, which is not installed"
  done < <(grep -oE '\]\((doc/)?[A-Za-z_.-]+\.md\)' "$page" | sed -E 's/^\]\((.*)\)$/\1/')
done
zcat "$prefix/share/man/man8/qrbfix.8.gz" | grep -q '^\.TH QRBFIX 8 ' || fail "qrbfix.8.gz is not the page"

# The installed qrbpack puts the installed qrbpatch on a package, not the
# build's: mark the installed one to tell them apart (an ELF program runs
# with bytes after its end).
printf 'installed copy\n' >>"$prefix/bin/qrbpatch"
work=$(mktemp -d "${TMPDIR:-/tmp}/qrbfix-pack.XXXXXX")
trap 'rm -rf "$prefix" "$work"' EXIT
printf 'old level\n' >"$work/old"
printf 'new level\n' >"$work/new"
printf 'package 5\nmodule X.DLL dir=\\QRB base=old new=new patch\n' >"$work/desc"
"$prefix/bin/qrbpack" "$work/desc" "$work/pkg" >/dev/null
cmp -s "$work/pkg/PATCH.EXE" "$prefix/bin/qrbpatch" || fail "the package's PATCH.EXE is not the installed qrbpatch"
"$work/pkg/PATCH.EXE" --version >/dev/null || fail "the installed PATCH.EXE does not run"
# And the build's qrbpack takes the build's qrbpatch.
"$build/bin/qrbpack" "$work/desc" "$work/pkg-build" >/dev/null
cmp -s "$work/pkg-build/PATCH.EXE" "$build/bin/qrbpatch" || fail "the build's package has another PATCH.EXE than build/bin/qrbpatch"

QRB_DEMO_PREFIX=$prefix bash "$source/demo/run_demo.sh" >"$work/demo.txt" 2>&1 ||
  { cat "$work/demo.txt"; fail "the demo failed with the installed programs"; }
grep -q '^DEMO PASSED' "$work/demo.txt" || fail "the demo did not pass"
echo "installed under a prefix, and the demo passed with the installed programs"
