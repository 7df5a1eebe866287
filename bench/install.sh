#!/usr/bin/env bash
# A whole install: a 50-module package (25 patched, 25 replaced, modules of
# 1 MiB with three extended attributes each, a fixed archive drive), first
# fix and then a re-fix package over the same modules.
#  A  qrbfix, with qrbpatch as PATCH.EXE and atrkit as \QRB\ATRKIT.EXE
#  B  a shell script doing the same file copies with cp --preserve=xattr and
#     the same tool runs (the same PATCH.EXE and ATRKIT.EXE command lines in
#     the module's directory); once as is, once with `sync` of every file it
#     wrote at the end, since each of the installer's copies is durable
# The installer's own CPU time is that of its process alone (the tools are
# its children and not in it), set against the run's wall time and against
# what cp and bash spend in the script (its total less the tools' share),
# and against what the phase's durable module copies cost by themselves.
#   bash bench/install.sh
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bench_build run_stats qrbfix qrbpatch qrbdiff atrkit manifest_gen copy_bench
bench_start install
dir=$WORK/install
rm -rf "$dir"
mkdir -p "$dir"/{base,level1,level2,fix1,fix2,sys/QRB/DLL,sys/QRB/INSTALL,arc,floor}
cat >"$dir/drives" <<EOF
B: $dir/fix1 fixed
E: $dir/fix2 fixed
C: $dir/sys fixed
D: $dir/arc fixed
F: $dir/floor fixed
EOF
export QRB_DRIVES=$dir/drives
mib1=1048576
modules=() patched=()
for i in $(seq -w 1 50); do
  modules+=("M$i.DLL")
  patched+=($((10#$i <= 25)))
done

# A new level changes a few scattered regions of the module, as a fix does.
new_level() {  # FROM TO SEED
  cp "$1" "$2"
  local k
  for k in 1 2 3 4 5 6 7 8; do
    head -c 2000 /dev/urandom | dd of="$2" bs=1 seek=$(((k * 120011 + $3 * 7919) % (mib1 - 4000))) conv=notrunc status=none
  done
  head -c $((100 * $3)) /dev/urandom >>"$2"
}

# setfattr decodes a value that begins with 0s or 0x, so random text could
# be taken for an encoding and refused; the icon is given as base64 on
# purpose (0s), and is 300 random bytes on the file.
with_attributes() {
  setfattr -n user.qrb.class -v module "$1"
  setfattr -n user.qrb.level -v "$2" "$1"
  setfattr -n user.qrb.icon -v "0s$(head -c 300 /dev/urandom | base64 -w0)" "$1"
}

make_package() {  # LEVEL FIXDIR PAK
  local level=$1 fix=$dir/$2 pak=$3 entries=() i m size
  cp "$BIN/qrbpatch" "$fix/PATCH.EXE"
  for i in "${!modules[@]}"; do
    m=${modules[$i]}
    size=$(stat -c %s "$dir/$level/$m")
    if [ "${patched[$i]}" = 1 ]; then
      "$BIN/qrbdiff" --quiet "$dir/base/$m" "$dir/$level/$m" "$fix/${m%.DLL}.PAT"
      entries+=("$m,\\QRB\\DLL,${m%.DLL}.PAT,$mib1,$size,P")
    else
      cp --preserve=xattr "$dir/$level/$m" "$fix/$m"
      entries+=("$m,\\QRB\\DLL,,$mib1,$size,R")
    fi
  done
  "$BIN/manifest_gen" "$fix/module.log" "$pak" $((60 * mib1)) "${entries[@]}"
}

for m in "${modules[@]}"; do
  head -c $mib1 /dev/urandom >"$dir/base/$m"
  with_attributes "$dir/base/$m" 2.1.0
  new_level "$dir/base/$m" "$dir/level1/$m" 1
  new_level "$dir/base/$m" "$dir/level2/$m" 2
  with_attributes "$dir/level1/$m" 2.1.1
  with_attributes "$dir/level2/$m" 2.1.2
done
make_package level1 fix1 1001
make_package level2 fix2 1002
cp "$BIN/atrkit" "$dir/sys/QRB/ATRKIT.EXE"

# The system before the first fix, and after it (installed once, untimed).
cp -a "$dir/sys" "$dir/sys.base"
cp -a "$dir/arc" "$dir/arc.base"
cp --preserve=xattr "$dir"/base/* "$dir/sys.base/QRB/DLL/"
restore_tree() {  # SNAPSHOT
  rm -rf "$dir/sys" "$dir/arc"
  cp -a "$dir/sys.$1" "$dir/sys"
  cp -a "$dir/arc.$1" "$dir/arc"
  sync -f "$dir"
}
restore_tree base
"$BIN/qrbfix" B: C: D: </dev/null >"$dir/out"
grep -q "Fix successfully applied." "$dir/out" || { cat "$dir/out" >&2; exit 1; }
rm -rf "$dir/sys.fixed" "$dir/arc.fixed"
cp -a "$dir/sys" "$dir/sys.fixed"
cp -a "$dir/arc" "$dir/arc.fixed"

# The shell scripts: one line a copy or a tool run.
script() {  # first|refix FIXDIR SYNC
  local phase=$1 fix=$2 sync=$3 i m dll=$dir/sys/QRB/DLL written=()
  echo "set -e"
  if [ "$phase" = first ]; then echo "mkdir -p '$dir/arc/ARCHIVE'"; else echo "mkdir -p '$dir/arc/BACKUP'"; fi
  for i in "${!modules[@]}"; do
    m=${modules[$i]}
    if [ "$phase" = first ]; then
      echo "cp --preserve=xattr '$dll/$m' '$dir/arc/ARCHIVE/$m'"
      written+=("$dir/arc/ARCHIVE/$m")
    else
      echo "cp --preserve=xattr '$dll/$m' '$dir/arc/BACKUP/$m'"
      written+=("$dir/arc/BACKUP/$m")
      [ "${patched[$i]}" = 1 ] && echo "cp --preserve=xattr '$dir/arc/ARCHIVE/$m' '$dll/$m'"
    fi
    if [ "${patched[$i]}" = 1 ]; then
      echo "cp --preserve=xattr '$fix/${m%.DLL}.PAT' '$dll/${m%.DLL}.PAT'"
      echo "cd '$dll'"
      echo "'$dir/sys/QRB/ATRKIT.EXE' $m TEMPEA.EAS /S"
      echo "'$fix/PATCH.EXE' /Q /NOP -f:$m /NOSUBDIRSEARCH ${m%.DLL}.PAT"
      echo "'$dir/sys/QRB/ATRKIT.EXE' $m TEMPEA.EAS /J"
      written+=("$dll/${m%.DLL}.PAT")
    else
      echo "cp --preserve=xattr '$fix/$m' '$dll/$m'"
    fi
    written+=("$dll/$m")
  done
  [ "$sync" = 1 ] && echo "sync ${written[*]}"
  true
}
for phase in first refix; do
  fix=$dir/fix1
  [ "$phase" = refix ] && fix=$dir/fix2
  script "$phase" "$fix" 0 >"$dir/$phase.sh"
  script "$phase" "$fix" 1 >"$dir/$phase.sync.sh"
done

check_level() {  # LEVEL
  local m
  for m in "${modules[@]}"; do
    cmp -s "$dir/sys/QRB/DLL/$m" "$dir/$1/$m" || { echo "bench: $m is not at $1" >&2; exit 1; }
  done
}
check_installer() {
  grep -q "Fix successfully applied." "$dir/out" || { cat "$dir/out" >&2; exit 1; }
  check_level "$level"
}
check_script() { check_level "$level"; }
from_base() { restore_tree base; }
from_fixed() { restore_tree fixed; }

# What the durable copies of 1 MiB modules cost the installer's process by
# themselves: copy_bench makes 100 copies over an existing module in one
# process (temp file, copy, attributes, fsync, rename, directory fsync),
# and its own CPU time over 100 is one copy's. A first fix makes 75 such
# copies (50 archive copies, 25 replacements), a re-fix 100 (50 backups,
# 25 restores, 25 replacements); the column gives that many copies' CPU
# time, the part of the installer's own CPU that no path walk or code of
# its own is in.
cp --preserve=xattr "$dir/level1/M01.DLL" "$dir/floor/SRC.DLL"
cp --preserve=xattr "$dir/level2/M01.DLL" "$dir/floor/DST.DLL"
: >"$OUT/.floor"
for i in 1 2 3 4 5; do
  "$BIN/run_stats" -o "$OUT/.floor" -- "$BIN/copy_bench" 'F:\SRC.DLL' 'F:\DST.DLL' 100
done
per_copy=$(awk '{ print $2 / 100 }' "$OUT/.floor" | median)
copies_first=75 copies_refix=100

row "| phase | runs | qrbfix (ms) | script (ms) | median ratio | goal <= 1.2 | script + sync (ms) | median ratio | goal <= 1.2 | qrbfix own CPU (ms) | own CPU / wall, median (min-max) | goal < 5% in every run | its durable module copies alone, own CPU (ms) | their share of the wall | tools' CPU (ms) | script's cp + bash CPU (ms) |"
row "|---|---:|---:|---:|---:|---|---:|---:|---|---:|---:|---|---:|---:|---:|---:|"
n=$(runs 7)
for phase in first refix; do
  if [ "$phase" = first ]; then
    level=level1 drive=B:
    PREP_A=from_base PREP_B=from_base
  else
    level=level2 drive=E:
    PREP_A=from_fixed PREP_B=from_fixed
  fi
  CHECK_A=check_installer CHECK_B=check_script
  installer=("$BIN/qrbfix" "$drive" C: D:)
  plain=(bash "$dir/$phase.sh")
  synced=(bash "$dir/$phase.sync.sh")
  AB_STDOUT=$dir/out ab_run "$phase" "$n" installer plain
  qrb_wall=$A_WALL
  qrb=$(ms_mm "$A_WALL" "$A_WALL_MM") plain_ms=$(ms_mm "$B_WALL" "$B_WALL_MM")
  plain_ratio=$(fmt_mm "$RATIO" "$RATIO_MM" %.3f) plain_verdict=$(verdict "$RATIO" 1.2)
  own_cpu=$(ms_mm "$A_SELF" "$A_SELF_MM")
  share=$(awk -v s="$A_SELF" -v w="$A_WALL" 'BEGIN { printf "%.1f%%", 100 * s / w }')
  share="$share ($(pct_mm "$SELF_SHARE_MM"))"
  share_verdict=$(verdict "${SELF_SHARE_MM#* }" 0.05)
  tools=$(awk -v t="$A_TOTAL" -v s="$A_SELF" 'BEGIN { print t - s }')
  script_cpu=$(awk -v t="$B_TOTAL" -v s="$tools" 'BEGIN { print t - s }')
  AB_STDOUT=$dir/out ab_run "$phase.sync" "$n" installer synced
  copies=$copies_first
  [ "$phase" = refix ] && copies=$copies_refix
  floor=$(awk -v c="$per_copy" -v n="$copies" 'BEGIN { print c * n }')
  row "| $phase | $n | $qrb | $plain_ms | $plain_ratio | $plain_verdict | $(ms_mm "$B_WALL" "$B_WALL_MM") | $(fmt_mm "$RATIO" "$RATIO_MM" %.3f) | $(verdict "$RATIO" 1.2) | $own_cpu | $share | $share_verdict | $(ms "$floor") | $(pct "$floor" "$qrb_wall") | $(ms "$tools") | $(ms "$script_cpu") |"
done
echo "table: $TABLE"
