#!/usr/bin/env bash
# A staged rollout over a fleet of local QRB systems (the collection's
# playbook qrb.fix.rollout, its default batches: 1 host, 10%, 25%, the rest) at 20, 50
# and 100 hosts with a fixed number of forks, and where its time goes:
#   rollout    ansible-playbook rollout.yml on a fresh fleet (install,
#              verify, the fleet report)
#   no-op      the same inventory, batches and number of module tasks per
#              host (ansible.builtin.ping for each), that is, what Ansible
#              costs per host whatever the module does
#   qrbadm     the same work without Ansible: qrbadm install, verify and
#              status of every host one after another (the sum), the share
#              of the installer's own runs
# Wall time of each, median of QRB_BENCH_RUNS runs (default 3), each on a
# fleet made afresh (untimed).
#   bash bench/fleet.sh
# QRB_BENCH_HOSTS="20 50 100" and QRB_BENCH_FORKS=10 choose the sizes.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bash "$ROOT/scripts/install-deps.sh" ansible bench
bench_build qrbfix qrbadm qrbpatch qrbdiff atrkit qrbpack
bench_start fleet
dir=$WORK/fleet
forks=${QRB_BENCH_FORKS:-10}
n=$(runs 3)
hosts_list=${QRB_BENCH_HOSTS:-"20 50 100"}
export ANSIBLE_CONFIG=$ROOT/ansible/ansible.cfg ANSIBLE_NOCOLOR=1
cd "$ROOT/ansible"
unset QRB_DRIVES

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }

make_fleet() {  # make_fleet HOSTS
  rm -rf "$dir"
  /usr/bin/python3 "$ROOT/tests/ansible/fleet.py" "$BIN" "$dir" "$1"
  export ANSIBLE_LOCAL_TEMP=$dir/ansible-local ANSIBLE_REMOTE_TEMP=$dir/ansible-remote
}

# Every host must hold the package after a timed run: a fast wrong answer
# stops the benchmark.
check_fleet() {  # check_fleet HOSTS
  local i host
  for ((i = 1; i <= $1; i++)); do
    host=$(printf 'h%03d' "$i")
    QRB_DRIVES=$dir/hosts/$host/drives "$BIN/qrbadm" verify C: >/dev/null ||
      { echo "bench: $host does not hold the package" >&2; exit 1; }
  done
}

# The peer: as many module tasks per host as the rollout starts on the host
# (install and verify in the batches, the facts of the report), doing
# nothing, and the one summary task; the skipped copy and the assert of the
# rollout run on the controller.
cat >"$WORK/fleet-noop.yml" <<'PLAY'
- hosts: qrb_systems
  gather_facts: false
  serial: [1, '10%', '25%', '100%']
  tasks:
    - ansible.builtin.ping:
    - ansible.builtin.ping:
- hosts: qrb_systems
  gather_facts: false
  tasks:
    - ansible.builtin.ping:
    - ansible.builtin.debug:
        msg: "{{ ansible_play_hosts_all | length }} hosts"
      run_once: true
PLAY

data=$OUT/fleet.data
: >"$data"
row "| hosts | forks | runs | rollout (s) | no-op play (s) | qrbadm alone, sum (s) | rollout per host (ms) | no-op per host (ms) | qrbadm per host (ms) | qrbadm sum / forks, share of the rollout |"
row "|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for hosts in $hosts_list; do
  rollout=() noop=() direct=()
  for ((r = 0; r < n; r++)); do
    make_fleet "$hosts"
    start=$(now)
    ansible-playbook -i "$dir/inventory.ini" -f "$forks" qrb.fix.rollout \
      >"$OUT/fleet.$hosts.rollout.log" 2>&1 || { tail -30 "$OUT/fleet.$hosts.rollout.log" >&2; exit 1; }
    rollout+=("$(since "$start")")
    check_fleet "$hosts"

    start=$(now)
    ansible-playbook -i "$dir/inventory.ini" -f "$forks" "$WORK/fleet-noop.yml" \
      >"$OUT/fleet.$hosts.noop.log" 2>&1 || { tail -30 "$OUT/fleet.$hosts.noop.log" >&2; exit 1; }
    noop+=("$(since "$start")")

    make_fleet "$hosts"
    start=$(now)
    for ((i = 1; i <= hosts; i++)); do
      export QRB_DRIVES=$dir/hosts/$(printf 'h%03d' "$i")/drives
      "$BIN/qrbadm" --json install E: C: D: >/dev/null
      "$BIN/qrbadm" --json verify C: >/dev/null
      "$BIN/qrbadm" --json status C: >/dev/null
    done
    unset QRB_DRIVES
    direct+=("$(since "$start")")
    check_fleet "$hosts"
  done
  ro=$(printf '%s\n' "${rollout[@]}" | median)
  no=$(printf '%s\n' "${noop[@]}" | median)
  di=$(printf '%s\n' "${direct[@]}" | median)
  per() { awk -v s="$1" -v h="$hosts" 'BEGIN { printf "%.0f", 1000 * s / h }'; }
  share=$(awk -v d="$di" -v f="$forks" -v r="$ro" 'BEGIN { printf "%.1f%%", 100 * d / f / r }')
  row "| $hosts | $forks | $n | $(fmt "$ro" %.2f) | $(fmt "$no" %.2f) | $(fmt "$di" %.2f) | $(per "$ro") | $(per "$no") | $(per "$di") | $share |"
  echo "$hosts $(ms "$ro") $(ms "$no") $(ms "$di")" >>"$data"
done
rm -rf "$dir"
plot fleet "Staged rollout against fleet size ($forks forks)" "hosts" "$data" \
  "2:ansible-playbook rollout.yml" "3:no-op play, same tasks" "4:qrbadm install+verify+status, one host after another"
echo "table: $TABLE  plot: $PLOTS/fleet.png"
