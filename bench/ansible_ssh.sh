#!/usr/bin/env bash
# The staged rollout over real ssh: every host of the fleet behind an sshd of
# its own on 127.0.0.1 (tests/ansible/sshd_fleet.py), at 20, 50 and 100
# hosts, with the collection's ansible.cfg (pipelining), its default
# batches (1 host, 10%, 25%, the rest) and 10 forks. Timed, on one fleet per
# size:
#   rollout    qrb.fix.rollout on a fresh fleet, the package sent from the
#              controller to every host (qrb_package_src), installed,
#              verified, and the fleet report
#   rerun      the same again: every host holds the package, nothing sent
#   no-op      the peer: a play of the same tasks (per host the install,
#              the verify and the report's read as ansible.builtin.ping, the
#              assert, the summary) over the same inventory and batches,
#              with pipelining as shipped and without (ANSIBLE_PIPELINING=False)
# Wall time of each, median of QRB_BENCH_RUNS runs (default 1; each rollout
# on a fleet made afresh, untimed).
#   bash bench/ansible_ssh.sh
# QRB_BENCH_HOSTS="20 50 100" and QRB_BENCH_FORKS=10 choose the sizes.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

bash "$ROOT/scripts/install-deps.sh" ansible bench
bench_build qrbfix qrbadm qrbpatch qrbdiff atrkit qrbpack
bench_start ansible_ssh
dir=$WORK/ansible_ssh
forks=${QRB_BENCH_FORKS:-10}
n=$(runs 1)
hosts_list=${QRB_BENCH_HOSTS:-"20 50 100"}
export ANSIBLE_CONFIG=$ROOT/ansible/ansible.cfg ANSIBLE_NOCOLOR=1
unset QRB_DRIVES
cd "$ROOT/ansible"

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }

daemons=
stop_fleet() {
  if [ -n "$daemons" ]; then
    kill -TERM "$daemons" 2>/dev/null || true
    wait "$daemons" 2>/dev/null || true
    daemons=
  fi
}
trap stop_fleet EXIT

start_fleet() {  # start_fleet HOSTS
  stop_fleet
  rm -rf "$dir"
  mkdir -p "$WORK"
  /usr/bin/python3 "$ROOT/tests/ansible/sshd_fleet.py" "$BIN" "$dir" "$1" --package-from-controller \
    >"$OUT/ansible_ssh.fleet.log" 2>&1 &
  daemons=$!
  local i
  for ((i = 0; i < 600; i++)); do
    grep -q '^ready$' "$OUT/ansible_ssh.fleet.log" 2>/dev/null && break
    kill -0 "$daemons" 2>/dev/null || { cat "$OUT/ansible_ssh.fleet.log" >&2; exit 1; }
    sleep 0.1
  done
  grep -q '^ready$' "$OUT/ansible_ssh.fleet.log" || { echo "bench: the sshd fleet did not start" >&2; exit 1; }
  source "$dir/ansible.env"
  export ANSIBLE_LOCAL_TEMP=$dir/ansible-local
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

play() {  # play NAME PLAYBOOK [ENV...]: the seconds of one ansible-playbook run
  local name=$1 playbook=$2 start
  shift 2
  start=$(now)
  env "$@" ansible-playbook -i "$dir/inventory.ini" -f "$forks" "$playbook" \
    >"$OUT/ansible_ssh.$hosts.$name.log" 2>&1 || { tail -30 "$OUT/ansible_ssh.$hosts.$name.log" >&2; exit 1; }
  since "$start"
}

cat >"$WORK/ansible_ssh-noop.yml" <<'PLAY'
- name: The rollout's tasks, doing nothing
  hosts: qrb_systems
  gather_facts: false
  serial: [1, '10%', '25%', '100%']
  max_fail_percentage: 10
  tasks:
    - ansible.builtin.ping:
    - ansible.builtin.ping:
    - ansible.builtin.assert:
        that: true
        quiet: true
- name: The report's tasks, doing nothing
  hosts: qrb_systems
  gather_facts: false
  tasks:
    - ansible.builtin.ping:
    - ansible.builtin.debug:
        msg: "{{ ansible_play_hosts_all | length }} hosts"
      run_once: true
PLAY

data=$OUT/ansible_ssh.data
: >"$data"
row "| hosts | forks | runs | rollout, package sent (s) | rerun, package held (s) | no-op play, pipelining (s) | no-op play, no pipelining (s) | rollout / no-op (pipelining) | rollout / no-op (no pipelining) |"
row "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for hosts in $hosts_list; do
  rollout=() rerun=() noop=() plain=()
  for ((r = 0; r < n; r++)); do
    start_fleet "$hosts"
    rollout+=("$(play rollout qrb.fix.rollout)")
    check_fleet "$hosts"
    rerun+=("$(play rerun qrb.fix.rollout)")
    check_fleet "$hosts"
    noop+=("$(play noop "$WORK/ansible_ssh-noop.yml")")
    plain+=("$(play noop-plain "$WORK/ansible_ssh-noop.yml" ANSIBLE_PIPELINING=False)")
  done
  stop_fleet
  ro=$(printf '%s\n' "${rollout[@]}" | median)
  re=$(printf '%s\n' "${rerun[@]}" | median)
  no=$(printf '%s\n' "${noop[@]}" | median)
  pl=$(printf '%s\n' "${plain[@]}" | median)
  ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
  row "| $hosts | $forks | $n | $(fmt "$ro" %.2f) | $(fmt "$re" %.2f) | $(fmt "$no" %.2f) | $(fmt "$pl" %.2f) | $(ratio "$ro" "$no") | $(ratio "$ro" "$pl") |"
  echo "$hosts $(ms "$ro") $(ms "$re") $(ms "$no") $(ms "$pl")" >>"$data"
done
rm -rf "$dir"
plot ansible_ssh "Staged rollout over ssh against fleet size ($forks forks)" "hosts" "$data" \
  "2:qrb.fix.rollout, package sent" "3:rerun, package held" "4:no-op play, pipelining" "5:no-op play, no pipelining"
echo "table: $TABLE  plot: $PLOTS/ansible_ssh.png"
