#!/usr/bin/env bash
# The real-program benchmark set of the patch tools: pairs of shared
# libraries and executables from Debian packages that the archive serves in
# two versions (a security or point update apart, as a fix package would
# carry them), and two builds of this project's own programs.
#
#   bash bench/realset.sh          builds the set (once; later runs reuse it)
#   QRB_REALSET_LIST=other bash bench/realset.sh
#                                  builds the second set instead: other
#                                  packages, none of the first set's
#
#
# Each package's two versions are fetched with `apt-get download` into
# build-bench/realset/debs, unpacked with `dpkg-deb -x`, and the largest ELF
# files found under the same path in both become pairs. The project's
# programs are built in Release from two fixed commits of this repository.
# Writes build-bench/realset/pairs.txt (other-pairs.txt for the second
# set), one pair a line:
#   NAME OLD-PATH NEW-PATH
# Nothing of the set is kept in the repository.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

SET=${QRB_REALSET:-$BUILD/realset}
DEBS=$SET/debs
LIST=${QRB_REALSET_LIST:-real}
case $LIST in
  real) PAIRS=$SET/pairs.txt min_kib=300 ;;
  other) PAIRS=$SET/other-pairs.txt min_kib=100 ;;
  *) echo "realset: QRB_REALSET_LIST is real or other, not $LIST" >&2; exit 2 ;;
esac
mkdir -p "$DEBS" "$SET/files"

# package  old-version  new-version  how-many-files  name-prefix
# The versions are the two that Debian 12 (bookworm and its security and
# update suites) serves; a version the archive no longer serves is reported
# and its package left out.
packages=(
  "libtiff6 4.5.0-6+deb12u4 4.5.0-6+deb12u5 1 tiff"
  "libssl3 3.0.20-1~deb12u2 3.0.22-1~deb12u2 2 ssl"
  "libzstd1 1.5.4+dfsg2-5 1.5.4+dfsg2-5+deb12u1 1 zstd"
  "libxml2 2.9.14+dfsg-1.3~deb12u4 2.9.14+dfsg-1.3~deb12u6 1 xml2"
  "libc6 2.36-9+deb12u14 2.36-9+deb12u15 1 libc"
  "libsystemd-shared 252.38-1~deb12u1 252.39-1~deb12u2 1 systemd"
  "libpython3.11 3.11.2-6+deb12u8 3.11.2-6+deb12u9 1 python"
  "postgresql-15 15.18-0+deb12u1 15.20-0+deb12u1 1 postgres"
  "libgs10 10.0.0~dfsg-11+deb12u8 10.0.0~dfsg-11+deb12u9 1 gs"
  "mariadb-server-core 1:10.11.18-0+deb12u1 1:10.11.19-0+deb12u1 1 mariadb"
)
# Pairs above 64 MiB, for the large-input figures; QRB_REALSET_LARGE=0
# leaves them out (two 22 MB and two 70 MB downloads). webkit is a rebuild
# of one version, the file nearly unchanged; firefox's libxul is two major
# versions apart (ESR 140 and 153), the files differing widely.
if [ "$LIST" = real ] && [ "${QRB_REALSET_LARGE:-1}" = 1 ]; then
  packages+=("libwebkit2gtk-4.0-37 2.50.6-1~deb12u1 2.50.6-1~deb12u2 1 webkit")
  packages+=("firefox-esr 140.12.0esr-1~deb12u1 153.9.0esr-1~deb12u1 1 firefox")
fi
# The second set: libraries and programs of other packages, 0.2 to 70 MB,
# for figures on inputs the tools were never tuned on.
if [ "$LIST" = other ]; then
  packages=(
    "libexpat1 2.5.0-1+deb12u2 2.5.0-1+deb12u6 1 expat"
    "libcurl4 7.88.1-10+deb12u5 7.88.1-10+deb12u15 1 curl"
    "openssh-client 1:9.2p1-2+deb12u9 1:9.2p1-2+deb12u10 1 ssh"
    "libnss3 2:3.87.1-1+deb12u2 2:3.87.1-1+deb12u4 1 nss"
    "git 1:2.39.5-0+deb12u2 1:2.39.5-0+deb12u3 1 git"
    "openjdk-17-jre-headless 17.0.19+10-1~deb12u2 17.0.21.1+2-1~deb12u1 1 jvm"
    "libnode108 18.20.4+dfsg-1~deb12u2 18.20.4+dfsg-1~deb12u3 1 node"
    "libreoffice-core 4:7.4.7-1+deb12u13 4:7.4.7-1+deb12u14 1 office"
  )
fi

# The two commits of this project whose programs form a pair.
project_old=9027877
project_new=ebf6d6e

fetch() {  # PACKAGE VERSION -> unpacked tree path on stdout
  local pkg=$1 version=$2 tree=$SET/tree/$1_${2//[:~+]/_}
  if [ ! -d "$tree" ]; then
    local deb
    # apt-get names the file with the epoch's colon written as %3a.
    local file=${pkg}_${version/:/%3a}_
    deb=$(ls "$DEBS/$file"*.deb 2>/dev/null | head -1 || true)
    if [ -z "$deb" ]; then
      (cd "$DEBS" && apt-get download -q "$pkg=$version" >&2) || return 1
      deb=$(ls "$DEBS/$file"*.deb | head -1)
    fi
    mkdir -p "$tree.part"
    dpkg-deb -x "$deb" "$tree.part"
    mv "$tree.part" "$tree"
  fi
  echo "$tree"
}

is_elf() { [ "$(head -c 4 "$1" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; }

: >"$PAIRS.part"
for line in "${packages[@]}"; do
  read -r pkg old new count prefix <<<"$line"
  if ! old_tree=$(fetch "$pkg" "$old") || ! new_tree=$(fetch "$pkg" "$new"); then
    echo "realset: $pkg $old or $new is not served; left out" >&2
    continue
  fi
  # The largest ELF files of the old tree that the new one has too.
  taken=0
  while read -r size rel; do
    [ "$taken" -ge "$count" ] && break
    [ -f "$new_tree/$rel" ] && [ ! -L "$new_tree/$rel" ] || continue
    is_elf "$old_tree/$rel" || continue
    name=$prefix
    [ "$count" -gt 1 ] && name=$prefix-$(basename "$rel" | cut -d. -f1)
    cp "$old_tree/$rel" "$SET/files/$name.old"
    cp "$new_tree/$rel" "$SET/files/$name.new"
    echo "$name $SET/files/$name.old $SET/files/$name.new" >>"$PAIRS.part"
    taken=$((taken + 1))
  done < <(cd "$old_tree" && find . -type f ! -type l -size +${min_kib}k -printf '%s %P\n' | sort -rn)
done

# This project's installer and package builder, built from two commits.
build_commit() {  # COMMIT -> the bin directory of its Release build
  local commit=$1 src=$SET/project/$1
  if [ ! -x "$src/build/bin/qrbpack" ]; then
    rm -rf "$src" && mkdir -p "$src"
    git -C "$ROOT" archive "$commit" | tar -x -C "$src"
    cmake -S "$src" -B "$src/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$src/build" -j"${QRB_JOBS:-$(nproc)}" --target qrbfix qrbpack >"$src/build.log" 2>&1 ||
      { tail -20 "$src/build.log" >&2; echo "realset: build of $commit failed" >&2; exit 1; }
  fi
  echo "$src/build/bin"
}
if [ "$LIST" = other ]; then
  :  # the project's own pairs belong to the first set
elif git -C "$ROOT" cat-file -e "$project_old^{commit}" 2>/dev/null; then
  old_bin=$(build_commit "$project_old")
  new_bin=$(build_commit "$project_new")
  for prog in qrbfix qrbpack; do
    cp "$old_bin/$prog" "$SET/files/self-$prog.old"
    cp "$new_bin/$prog" "$SET/files/self-$prog.new"
    echo "self-$prog $SET/files/self-$prog.old $SET/files/self-$prog.new" >>"$PAIRS.part"
  done
else
  echo "realset: commit $project_old is not in this clone; the project's own pairs are left out" >&2
fi

mv "$PAIRS.part" "$PAIRS"
echo "realset: $(wc -l <"$PAIRS") pairs in $PAIRS"
while read -r name old_path new_path; do
  printf '  %-16s %10d -> %10d bytes\n' "$name" "$(stat -c %s "$old_path")" "$(stat -c %s "$new_path")"
done <"$PAIRS"
