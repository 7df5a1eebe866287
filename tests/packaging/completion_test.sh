#!/usr/bin/env bash
# The bash completion of the programs, called as bash calls it: the line up
# to the cursor in COMP_LINE and COMP_POINT, its words split at bash's word
# breaks in COMP_WORDS and COMP_CWORD, the answer in COMPREPLY.
#   completion_test.sh COMPLETION-FILE
set -uo pipefail
completion=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: $completion does not source"; exit 1; }
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:'

failures=0
for program in qrbfix qrbpatch qrbdiff atrkit qrbpack qrbadm; do
  [[ $(complete -p "$program" 2>/dev/null) == *"-F _qrb_complete $program" ]] ||
    { echo "FAIL: no completion is registered for $program"; failures=$((failures + 1)); }
done
# complete LINE EXPECTED...: the replies, in order, for the cursor at the end
# of LINE.
complete_line() {
  local line=$1
  shift
  COMP_LINE=$line
  COMP_POINT=${#line}
  # bash's own split: blanks separate, ':' and '=' are words of their own.
  local spaced=${line//:/ : }
  spaced=${spaced//=/ = }
  read -ra COMP_WORDS <<<"$spaced"
  [[ $line == *" " || $line == *: || $line == *= ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _qrb_complete
  local got expected
  got=$(printf '[%s]' "${COMPREPLY[@]}")
  expected=$(printf '[%s]' "$@")
  [[ $# -eq 0 ]] && expected=""
  [[ ${#COMPREPLY[@]} -eq 0 ]] && got=""
  if [[ $got != "$expected" ]]; then
    echo "FAIL: '$line' completes to '$got', not '$expected'"
    failures=$((failures + 1))
  fi
}

cat >"$work/drives" <<'TABLE'
# drive  host directory   options
a:       /mnt/floppy      removable   # the diskette drive
C:       /srv/qrb/c
#D:      /srv/qrb/d
E:       "/srv/qrb/e disk" fixed
TABLE
export QRB_DRIVES=$work/drives

# Drive letters of the table, in upper case, for the three drive arguments.
complete_line "qrbfix " A: C: E:
complete_line "qrbfix A: " A: C: E:
complete_line "qrbfix A: C: " A: C: E:
complete_line "qrbfix A: C: D: "
complete_line "qrbfix c" C:
complete_line "qrbfix A: E" E:
complete_line "/usr/sbin/qrbfix C" C:
# bash has split "A:" at its colon: the reply is what follows it.
complete_line "qrbfix A:" ""
complete_line "qrbfix --" --help --version
complete_line "qrbfix --v" --version
complete_line "qrbfix --help "

# The table that QRB_DRIVES names wins; without it, none is guessed at.
printf 'Q: /srv/q\n' >"$work/other"
QRB_DRIVES=$work/other complete_line "qrbfix " Q:
QRB_DRIVES=$work/missing complete_line "qrbfix "

# Tools: options, and nothing where readline's file names are wanted.
complete_line "qrbdiff --" --format=qrb --format=bsdiff40 --threads= --quiet --help --version
complete_line "qrbdiff --format=b" bsdiff40
complete_line "qrbdiff --th" --threads=
complete_line "qrbdiff old "
complete_line "qrbdiff -" --format=qrb --format=bsdiff40 --threads= --quiet --help --version -f -t -q -h -V
complete_line "qrbpack --" --patch-tool= --show --check --diskette= --quiet --help --version
complete_line "qrbpack -" --patch-tool= --show --check --diskette= --quiet --help --version -q -h -V
complete_line "qrbpack --di" --diskette=
complete_line "qrbpack --ch" --check
complete_line "qrbpack --patch-tool="
complete_line "atrkit X.DLL TEMPEA.EAS " /S /J
complete_line "atrkit X.DLL TEMPEA.EAS /j" /J
complete_line "atrkit X.DLL "
complete_line "atrkit --" --help --version
complete_line "qrbpatch /no" /NOP /NOSUBDIRSEARCH
complete_line "qrbpatch /Q -" -f: --help --version

# qrbadm: its subcommands, options, and drives.
complete_line "qrbadm " status plan verify install backout commit label history
complete_line "qrbadm --json l" label
complete_line "qrbadm -" --json --non-interactive --dry-run --accept-size --keep-changed --problems-only --since= --help --version -h -V
complete_line "qrbadm --si" --since=
complete_line "qrbadm history " A: C: E:
complete_line "qrbadm history C: "
complete_line "qrbadm label " A: C: E:
complete_line "qrbadm label A: C: E: " A: C: E:
complete_line "qrbadm status c" C:
complete_line "qrbadm status C: "

# A package path on a drive of the table: its directories, with the
# separator typed; and the packages of a log for a back-out, as the qrbadm
# of the command line lists them.
mkdir -p "$work/b/PAK5" "$work/b/pak51" "$work/b/FIXES/PAK7" "$work/b/PAK5.TXT.D"
touch "$work/b/PAK6"
printf 'B: b\nC: /srv/qrb/c\n' >"$work/pkgs"
cat >"$work/qrbadm" <<'ADM'
#!/bin/sh
[ "$1 $2" = "status C:" ] || exit 1
printf 'Installed on C:, oldest first:\nPackage 5\n  X.DLL in \\QRB: first fix\nPackage 1234\n'
printf 'Unfinished installation: LOGU001.BAK holds records not yet in the log:\n  Package 77\n'
ADM
chmod +x "$work/qrbadm"
QRB_DRIVES=$work/pkgs complete_line "qrbfix B:\\P" '\PAK5\' '\PAK5.TXT.D\' '\pak51\'
QRB_DRIVES=$work/pkgs complete_line "qrbfix b:/pak5" /PAK5/ /PAK5.TXT.D/ /pak51/
QRB_DRIVES=$work/pkgs complete_line "qrbfix B:\\\\FIXES\\\\" '\\FIXES\\PAK7\\'
QRB_DRIVES=$work/pkgs complete_line "qrbfix B:\\NONE"
QRB_DRIVES=$work/pkgs complete_line "qrbfix Q:\\P"
QRB_DRIVES=$work/pkgs complete_line "qrbadm plan B:\\F" '\FIXES\'
QRB_DRIVES=$work/pkgs complete_line "qrbadm --json install B:/FIXES/" /FIXES/PAK7/
QRB_DRIVES=$work/pkgs complete_line "qrbadm plan B: C:\\Q"
QRB_DRIVES=$work/pkgs complete_line "$work/qrbadm backout C: " 5 1234
QRB_DRIVES=$work/pkgs complete_line "$work/qrbadm backout C: 1" 1234
QRB_DRIVES=$work/pkgs complete_line "$work/qrbadm --dry-run backout C: " 5 1234
QRB_DRIVES=$work/pkgs complete_line "$work/qrbadm backout D: "
QRB_DRIVES=$work/pkgs complete_line "$work/qrbadm backout C: 5 "
QRB_DRIVES=$work/pkgs complete_line "$work/qrbadm commit C: " 5 1234

# qrbadm: its subcommands, the drive of a commit, and nothing for its
# package number.
complete_line "qrbadm co" commit
complete_line "qrbadm commit " A: C: E:
complete_line "qrbadm commit C: "

# qrbpatch's module after -f: is a file of the working directory.
mkdir "$work/dir"
touch "$work/dir/X.DLL" "$work/dir/XY.DLL" "$work/dir/Z.PAT"
(cd "$work/dir" && complete_line "qrbpatch /Q -f:X" X.DLL XY.DLL && exit "$failures") ||
  failures=$((failures + 1))

if [[ $failures -ne 0 ]]; then
  echo "$failures completion cases failed"
  exit 1
fi
echo "every completion case passed"
