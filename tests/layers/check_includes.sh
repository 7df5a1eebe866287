#!/usr/bin/env bash
# Checks every #include "..." of the installer's and the tools' folders
# against the layout table of README.md: a folder may include its own
# headers and those of the folders in its row's "includes from" column
# ("any" leaves a folder unchecked); the host's own headers only where the
# column names <host>. A folder of sources under src/ or
# tools/ that the table does not name fails too, so that a new layer is
# placed in the order before it is used. The tests' sources keep to the
# test tree: a folder of tests/unit/ mirrors a folder of the table under
# src/ or tools/ (tests/unit/records/, tests/unit/tools/patch/) or is named
# in the row of tests/unit/; a folder of tests/e2e/ is a program that the
# row of tests/e2e/ names; no other folder of tests/ but tests/support/
# holds C++ sources.
#   check_includes.sh [ROOT [FILE...]]
# ROOT is the source tree, the current directory by default; its README.md
# holds the table. FILEs, named relative to ROOT, are the files to check,
# each judged by the folder its name gives (the includes of a file outside
# src/ and tools/ are left unchecked, the place of one under tests/ is
# checked); without them, every .cc and .h under ROOT/src, ROOT/tools and
# ROOT/tests. A list lets a check of the check plant a line in one copy of
# one file beside the table instead of in a copy of the whole tree.
# Exit status 0 when every include goes the allowed way and every test
# source stands in its place, 1 with one line per include or folder that
# does not.
set -euo pipefail
root=${1:-.}
shift $(($# > 0 ? 1 : 0))
readme=$root/README.md
[ -f "$readme" ] || { echo "check_includes.sh: no $readme" >&2; exit 2; }

declare -A allowed what
# Rows of the layout table: | `folder/` | what | `a`, `b` |
# A row may name several folders, separated by commas.
while IFS='|' read -r _ folders text includes _; do
  includes=$(echo "$includes" | tr -d '`,' | xargs)
  for folder in $(echo "$folders" | tr -d '`,'); do
    folder=${folder%/}
    what[$folder]=$text
    case $folder in src/* | tools | tools/*) allowed[$folder]=$includes ;; esac
  done
done < <(sed -n '/^## Layout$/,/^## /p' "$readme" | grep '^| `')

[ ${#allowed[@]} -gt 0 ] || { echo "check_includes.sh: no layout table in $readme" >&2; exit 2; }

# The headers through which a program reaches the host rather than the
# language's library.
host_headers='^(unistd|fcntl|dirent|signal|termios|poll|spawn|pwd|grp|dlfcn|sched|syslog|mntent|ftw|fnmatch|glob|err|libgen|utime|sys/.*|linux/.*|asm/.*|bits/.*)\.h$'

# The files to check, relative to the root, sorted so that a folder's
# files come together.
if [ $# -gt 0 ]; then
  for file in "$@"; do
    [ -f "$root/$file" ] || { echo "check_includes.sh: no file $root/$file" >&2; exit 2; }
  done
  files=$(printf '%s\n' "$@" | grep -E '^(src|tools)/.*\.(cc|h)$' | sort -u || true)
  tests=$(printf '%s\n' "$@" | grep -E '^tests/.*\.(cc|h)$' | grep -v '^tests/support/' | sort -u || true)
else
  files=$(cd "$root" && find src tools -type f \( -name '*.cc' -o -name '*.h' \) | sort)
  tests=$(cd "$root" && [ ! -d tests ] ||
           find tests -path tests/support -prune -o -type f \( -name '*.cc' -o -name '*.h' \) -print | sort)
fi

status=0
while IFS= read -r folder; do
  [ -n "$folder" ] || continue
  if [ -z "${allowed[$folder]+set}" ]; then
    echo "$folder: a folder of sources that the layout table of README.md does not name"
    status=1
    continue
  fi
  [ "${allowed[$folder]}" = any ] && continue
  own=$(basename "$folder")
  while IFS= read -r name; do
    [ "${name%/*}" = "$folder" ] || continue
    file=$root/$name
    while IFS=: read -r line header; do
      layer=${header%%/*}
      if [ "$layer" = "$header" ]; then
        echo "${file#"$root"/}:$line: includes \"$header\", which names no folder"
        status=1
      elif [ "$layer" != "$own" ] && ! [[ " ${allowed[$folder]} " == *" $layer "* ]]; then
        echo "${file#"$root"/}:$line: includes \"$header\" of $layer, which $folder may not include"
        status=1
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" |
             sed -E 's/^([0-9]+):[^"]*"([^"]*)".*/\1:\2/')
    [[ " ${allowed[$folder]} " == *" <host> "* ]] && continue
    while IFS=: read -r line header; do
      if [[ $header =~ $host_headers ]]; then
        echo "${file#"$root"/}:$line: includes <$header>, a header of the host, which only a folder with <host> may include"
        status=1
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*<' "$file" |
             sed -E 's/^([0-9]+):[^<]*<([^>]*)>.*/\1:\2/')
  done <<< "$files"
done < <(while IFS= read -r name; do [ -n "$name" ] && echo "${name%/*}"; done <<< "$files" | sort -u)

# Where each folder of tests stands in the test tree.
while IFS= read -r folder; do
  [ -n "$folder" ] || continue
  case $folder in
    tests/unit/tools/*) mirror=${folder#tests/unit/} ;;
    tests/unit/*) mirror=src/${folder#tests/unit/} ;;
    tests/e2e/*)
      program=${folder#tests/e2e/}
      program=${program%%/*}
      if [[ ${what[tests/e2e]-} != *"\`$program/\`"* ]]; then
        echo "$folder: a folder of end-to-end tests of no program that the row of tests/e2e/ in README.md names"
        status=1
      fi
      continue ;;
    *)
      echo "$folder: test sources outside a folder of tests/unit/ or tests/e2e/"
      status=1
      continue ;;
  esac
  if [ -z "${allowed[$mirror]+set}" ] && [[ ${what[tests/unit]-} != *"\`$folder/\`"* ]]; then
    echo "$folder: a folder of unit tests that mirrors no folder of src/ or tools/ in the layout table of README.md"
    status=1
  fi
done < <(while IFS= read -r name; do [ -n "$name" ] && echo "${name%/*}"; done <<< "$tests" | sort -u)
exit $status
