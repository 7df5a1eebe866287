#!/usr/bin/env bash
# Installs the Debian packages that a script needs, and only those; does
# nothing, and never calls apt-get, when they are all there.
#   bash scripts/install-deps.sh [GROUP...]
#     build    the compiler, CMake and the libraries (always included)
#     test     what the tests run beside the programs
#     demo     what the demo runs beside the programs
#     bench    the benchmarks' rivals and plots
#     fuzz     clang and libFuzzer
#     package  the .deb build and its check
#     ansible  ansible-core, which runs the collection in ansible/ and its tests;
#              sshd and ssh for the fleet over real ssh, ansible-lint and the
#              module checker's voluptuous, git for the pull mode
# Without a group: all of them.
set -euo pipefail

declare -A group=(
  [build]="cmake g++ make pkg-config libzstd-dev liblzma-dev libdivsufsort-dev nettle-dev libbz2-dev nlohmann-json3-dev"
  [test]="libgtest-dev libgmock-dev attr strace bsdiff groff-base man-db binutils e2fsprogs mount"
  [demo]="attr"
  [bench]="attr bsdiff xdelta3 zstd gnuplot-nox"
  [fuzz]="clang libclang-rt-14-dev"
  [package]="dpkg-dev lintian binutils"
  [ansible]="ansible-core python3 python3-yaml python3-voluptuous ansible-lint openssh-server openssh-client git"
)
wanted=("$@")
[ ${#wanted[@]} -eq 0 ] && wanted=(test demo bench fuzz package ansible)

packages=(${group[build]})
for g in "${wanted[@]}"; do
  [ -n "${group[$g]+set}" ] || { echo "install-deps.sh: no group $g" >&2; exit 2; }
  packages+=(${group[$g]})
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing Debian packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  run=()
elif command -v sudo >/dev/null 2>&1; then
  run=(sudo)
else
  echo "Please install as root: apt-get install ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${run[@]}" apt-get update -q
"${run[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
