#!/usr/bin/python3
"""The collection qrb.fix over real ssh: every host behind an sshd of its own
on 127.0.0.1 (sshd_fleet.py), started and stopped by each test.  Skipped,
with a line that says why, where sshd cannot run.

    ssh_test.py BIN [unittest arguments]
    ssh_test.py --list
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing of the run is left in the sources
import fleet  # noqa: E402
import rollout_test  # noqa: E402
import sshd_fleet  # noqa: E402

BIN = None
# A lost connection's installation finishes on its own within this.
FINISH_SECONDS = 60


class SshFleetTest(rollout_test.FleetVariants):
    """A fresh fleet behind its own daemons per test."""

    count = 3

    def setUp(self):
        reason = sshd_fleet.why_not()
        if reason:
            self.skipTest("sshd cannot run here: %s" % reason)
        rollout_test.BIN = BIN
        self.root = tempfile.mkdtemp(prefix="qrb-ssh.")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.ssh_fleet = sshd_fleet.SshFleet(BIN, self.root, self.count)
        self.addCleanup(self.ssh_fleet.stop)
        try:
            self.ssh_fleet.start()
        except RuntimeError as e:
            self.skipTest("sshd cannot run here: %s" % e)
        self.hosts = self.ssh_fleet.names
        self.inventory = os.path.join(self.root, "inventory.ini")
        self.env = dict(os.environ,
                        ANSIBLE_CONFIG=os.path.join(rollout_test.ANSIBLE_DIR, "ansible.cfg"),
                        ANSIBLE_LOCAL_TEMP=os.path.join(self.root, "ansible-local"),
                        ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0", **self.ssh_fleet.environment())
        self.env.pop("QRB_DRIVES", None)

    def package_from_controller(self):
        extra = {}
        for host in self.hosts:
            copy = os.path.join(self.root, "hosts", host, "fix")
            self.map_drive(host, "E:", copy)
            extra[host] = "qrb_package_dir=%s" % copy
        self.host_vars(extra, "qrb_package_src=%s" % os.path.join(self.root, "pkg"))


class SshRolloutTest(SshFleetTest):

    def test_rollout_sends_the_package_once_and_a_rerun_one_command_a_module(self):
        self.package_from_controller()
        before = dict((h, self.snapshot(h)) for h in self.hosts)
        rc, out = self.playbook("rollout.yml", "-v", check=True)
        self.assertEqual(rc, 0, out)
        for host in self.hosts:
            planned = self.install_result(out, host)
            self.assertEqual((planned["outcome"], planned["package"], planned["package_copied"]),
                             ("would_apply", fleet.PACKAGE, True), host)
            self.assertEqual(self.snapshot(host), before[host], host)

        rc, out = self.playbook("rollout.yml", "-v")
        self.assertEqual(rc, 0, out)
        for host in self.hosts:
            self.assertEqual(self.install_result(out, host)["package_copied"], True, host)
            self.assert_applied(host)

        # Nothing to change: each module task is one ssh command on each
        # host (the install, its verify, the report's read), with the
        # package not sent again.
        installed = dict((h, self.snapshot(h)) for h in self.hosts)
        rc, out = self.playbook("rollout.yml", "-vvv")
        self.assertEqual(rc, 0, out)
        for host, counters in self.recap(out).items():
            self.assertEqual((counters["changed"], counters["failed"]), (0, 0), host)
        for host in self.hosts:
            self.assertEqual(self.snapshot(host), installed[host], host)
        commands = re.findall(r"^<127\.0\.0\.1> SSH: EXEC .*-o '?Port=(\d+)", out, re.M)
        ports = dict((str(self.ssh_fleet.ports[h]), h) for h in self.hosts)
        per_host = dict((h, 0) for h in self.hosts)
        for port in commands:
            per_host[ports[port]] += 1
        self.assertEqual(per_host, dict((h, 3) for h in self.hosts), out[-3000:])


class LostConnectionTest(SshFleetTest):
    """The connection dies while the patch tool runs: the installation goes
    on to its end on the host, the task says the host may be mid-install,
    and a rerun finds it finished."""

    count = 1

    def test_the_install_survives_its_connection(self):
        for pipelining in ("False", "True"):
            with self.subTest(pipelining=pipelining):
                if pipelining == "True":
                    self.doCleanups()
                    self.setUp()
                self.env["ANSIBLE_PIPELINING"] = pipelining
                self.lose_the_connection_during_the_patch_tool()

    def lose_the_connection_during_the_patch_tool(self):
        own = os.path.join(self.root, "hosts", "h001", "pkg")
        shutil.copytree(os.path.join(self.root, "pkg"), own)
        os.rename(os.path.join(own, "PATCH.EXE"), os.path.join(own, "REAL.EXE"))
        started = os.path.join(self.root, "patching")
        with open(os.path.join(own, "PATCH.EXE"), "w") as tool:
            tool.write('#!/bin/sh\n[ -e "$0.once" ] && { : > "%s"; sleep 3; }\n'
                       ': > "$0.once"\nexec "$(dirname "$0")/REAL.EXE" "$@"\n' % started)
        os.chmod(os.path.join(own, "PATCH.EXE"), 0o755)
        self.map_drive("h001", "E:", own)

        command = [rollout_test.ansible_program("ansible-playbook"), "-i", self.inventory, "qrb.fix.rollout"]
        run = subprocess.Popen(command, cwd=rollout_test.ANSIBLE_DIR, env=self.env, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True)
        try:
            deadline = time.monotonic() + rollout_test.RUN_TIMEOUT
            while not os.path.exists(started) and run.poll() is None and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(started), "the patch tool never ran a second time")
            for pid in self.ssh_fleet.sessions("h001"):
                os.kill(pid, signal.SIGKILL)
            out, _ = run.communicate(timeout=rollout_test.RUN_TIMEOUT)
        finally:
            if run.poll() is None:
                run.kill()
                run.communicate()
        self.assertNotEqual(run.returncode, 0, out)
        self.assertEqual(self.recap(out)["h001"]["unreachable"], 1, out)
        m = re.search(r"^fatal: \[h001\]: UNREACHABLE! => ", out, re.M)
        self.assertIsNotNone(m, out)
        lost = json.JSONDecoder().raw_decode(out, m.end())[0]
        self.assertIn("The connection was lost while the package was being installed: the installation "
                      "runs on by itself, so the host may be mid-install; run the task again to resume it "
                      "or to confirm that it finished.", lost["msg"])

        deadline = time.monotonic() + FINISH_SECONDS
        while time.monotonic() < deadline:
            status = self.qrbadm("h001", "status", "C:")
            if status.get("packages") and not status["unfinished"]["work_copy"]:
                break
            time.sleep(0.2)
        self.assert_applied("h001")
        self.assertFalse(self.qrbadm("h001", "status", "C:")["unfinished"]["change_note"])

        rc, out = self.playbook("rollout.yml")
        self.assertEqual(rc, 0, out)
        self.assertEqual((self.recap(out)["h001"]["changed"], self.recap(out)["h001"]["failed"]), (0, 0), out)
        self.assert_applied("h001")


def cases():
    loader = unittest.TestLoader()
    for case in (SshRolloutTest, LostConnectionTest):
        for name in loader.getTestCaseNames(case):
            print("%s.%s" % (case.__name__, name))


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        cases()
        sys.exit(0)
    if len(sys.argv) < 2:
        sys.exit("usage: ssh_test.py BIN [unittest arguments] | --list")
    BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
