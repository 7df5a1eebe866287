#!/usr/bin/python3
"""The collection qrb.fix driven by the real ansible-playbook over a fleet of
local QRB systems, each under its own drive table (fleet.py).  What a run
did is read back from every host's files with qrbadm status and verify, not
taken from Ansible's words alone.

    rollout_test.py BIN [unittest arguments]
    rollout_test.py --list
"""

import fcntl
import hashlib
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
ANSIBLE_DIR = os.path.join(SOURCE, "ansible")
PLAYBOOKS = os.path.join(ANSIBLE_DIR, "ansible_collections", "qrb", "fix", "playbooks")
sys.path.insert(0, HERE)
sys.dont_write_bytecode = True  # nothing of the run is left in the sources
import fleet  # noqa: E402

BIN = None
HOSTS = 20
FORKS = 10
# No playbook run over the test fleet takes near this long; a hung one is
# killed and fails its test instead of holding the suite.
RUN_TIMEOUT = 300


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def ansible_program(name):
    for candidate in ("/usr/bin/" + name, shutil.which(name)):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    raise unittest.SkipTest("%s is missing: bash scripts/install-deps.sh ansible" % name)


class Fleet(unittest.TestCase):
    """A fresh fleet per test, under its own temporary directory."""

    count = HOSTS

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="qrb-fleet.")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.hosts = fleet.make_fleet(BIN, self.root, self.count)
        self.inventory = os.path.join(self.root, "inventory.ini")
        self.env = dict(os.environ,
                        ANSIBLE_CONFIG=os.path.join(ANSIBLE_DIR, "ansible.cfg"),
                        ANSIBLE_LOCAL_TEMP=os.path.join(self.root, "ansible-local"),
                        ANSIBLE_REMOTE_TEMP=os.path.join(self.root, "ansible-remote"),
                        ANSIBLE_NOCOLOR="1", ANSIBLE_FORCE_COLOR="0")
        self.env.pop("QRB_DRIVES", None)

    # --- running Ansible ---------------------------------------------------

    def playbook(self, name, *extra, check=False):
        command = [ansible_program("ansible-playbook"), "-i", self.inventory, "-f", str(FORKS),
                   "qrb.fix." + name[:-len(".yml")]] + list(extra)
        if check:
            command.append("--check")
        run = subprocess.run(command, cwd=ANSIBLE_DIR, env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, timeout=RUN_TIMEOUT)
        return run.returncode, run.stdout

    def recap(self, output):
        """host -> the counters of the PLAY RECAP."""
        counters = {}
        for line in output[output.rindex("PLAY RECAP"):].splitlines():
            m = re.match(r"^(\S+)\s+:\s+(.*)$", line)
            if m:
                counters[m.group(1)] = dict((k, int(v)) for k, v in re.findall(r"(\w+)=(\d+)", m.group(2)))
        return counters

    def failures(self, output):
        """host -> the result of its failed task, as Ansible printed it."""
        found = {}
        for m in re.finditer(r"^fatal: \[(\S+)\]: FAILED! => ", output, re.M):
            found[m.group(1)] = json.JSONDecoder().raw_decode(output, m.end())[0]
        return found

    # --- reading the hosts ---------------------------------------------------

    def qrbadm(self, host, *words):
        env = dict(self.env, QRB_DRIVES=self.drives(host))
        run = subprocess.run([os.path.join(BIN, "qrbadm"), "--json"] + list(words), env=env,
                             stdout=subprocess.PIPE, text=True, timeout=60)
        return json.loads(run.stdout)

    def drives(self, host):
        return os.path.join(self.root, "hosts", host, "drives")

    def installed(self, host):
        return [p["package"] for p in self.qrbadm(host, "status", "C:")["packages"]]

    def snapshot(self, host):
        """Every file of the host's drives: its path and the digest of its bytes."""
        files = {}
        top = os.path.join(self.root, "hosts", host)
        for directory, _, names in os.walk(top):
            for name in names:
                path = os.path.join(directory, name)
                files[os.path.relpath(path, top)] = hashlib.sha256(read_bytes(path)).hexdigest()
        return files

    def module_file(self, host, module):
        for name, directory, _ in fleet.MODULES:
            if name == module:
                return os.path.join(self.root, "hosts", host, "c", directory, name)
        raise KeyError(module)

    def assert_applied(self, host):
        self.assertEqual(self.installed(host), [fleet.PACKAGE], host)
        checked = self.qrbadm(host, "verify", "C:")
        self.assertEqual(checked["mismatches"], 0, host)
        self.assertEqual(sorted(m["module"] for m in checked["modules"]),
                         sorted(m[0] for m in fleet.MODULES), host)
        for name, _, _ in fleet.MODULES:
            level = read_bytes(os.path.join(self.root, "l1", name))
            self.assertEqual(read_bytes(self.module_file(host, name)), level, (host, name))

    def assert_base_level(self, host):
        self.assertEqual(self.installed(host), [], host)
        for name, _, _ in fleet.MODULES:
            base = read_bytes(os.path.join(self.root, "ga", name))
            self.assertEqual(read_bytes(self.module_file(host, name)), base, (host, name))


class RolloutTest(Fleet):

    def test_rollout_rerun_check_mode_backout_and_again(self):
        before = dict((h, self.snapshot(h)) for h in self.hosts)
        rc, out = self.playbook("rollout.yml", check=True)
        self.assertEqual(rc, 0, out)
        for host, counters in self.recap(out).items():
            self.assertEqual(counters["failed"], 0, host)
            self.assertEqual(counters["changed"], 1, (host, "check mode reports the install it would make"))
        for host in self.hosts:
            self.assertEqual(self.snapshot(host), before[host], (host, "check mode changed a file"))

        rc, out = self.playbook("rollout.yml")
        self.assertEqual(rc, 0, out)
        counters = self.recap(out)
        self.assertEqual(sorted(counters), self.hosts)
        for host in self.hosts:
            self.assertEqual((counters[host]["changed"], counters[host]["failed"]), (1, 0), host)
            self.assert_applied(host)
        self.assertIn('"%d hosts: %d done, 0 at a later level, 0 unfinished, 0 damaged, 0 unreachable, 0 failed"'
                      % (HOSTS, HOSTS), out)

        installed = dict((h, (self.snapshot(h), self.qrbadm(h, "status", "C:"))) for h in self.hosts)
        for check in (False, True):
            rc, out = self.playbook("rollout.yml", check=check)
            self.assertEqual(rc, 0, out)
            for host, counters in self.recap(out).items():
                self.assertEqual((counters["changed"], counters["failed"]), (0, 0), (host, check))
            for host in self.hosts:
                self.assertEqual((self.snapshot(host), self.qrbadm(host, "status", "C:")),
                                 installed[host], (host, check))

        # The back-out's dry run: every host would change, none does.
        rc, out = self.playbook("backout.yml", "-e", "qrb_pak_num=%d" % fleet.PACKAGE, check=True)
        self.assertEqual(rc, 0, out)
        for host, counters in self.recap(out).items():
            self.assertEqual((counters["changed"], counters["failed"]), (1, 0), host)
        for host in self.hosts:
            self.assertEqual((self.snapshot(host), self.qrbadm(host, "status", "C:")),
                             installed[host], (host, "check mode of the back-out changed a file"))

        rc, out = self.playbook("backout.yml", "-e", "qrb_pak_num=%d" % fleet.PACKAGE)
        self.assertEqual(rc, 0, out)
        for host, counters in self.recap(out).items():
            self.assertEqual((counters["changed"], counters["failed"]), (1, 0), host)
        for host in self.hosts:
            self.assert_base_level(host)
        self.assertIn('"%d hosts: %d done, 0 at a later level, 0 unfinished, 0 damaged, 0 unreachable, 0 failed"'
                      % (HOSTS, HOSTS), out)

        # Backed out from a package named by its drive, on a fleet that no
        # longer holds it: nothing to do.
        rc, out = self.playbook("backout.yml")
        self.assertEqual(rc, 0, out)
        for host, counters in self.recap(out).items():
            self.assertEqual((counters["changed"], counters["failed"]), (0, 0), host)

        rc, out = self.playbook("rollout.yml")
        self.assertEqual(rc, 0, out)
        for host in self.hosts:
            self.assert_applied(host)

    def test_hosts_that_fail_alone_leave_the_others_to_finish(self):
        # h005 lacks a module: the install would ask for its directory, so
        # it is refused with the plan's reason and h005 is left as it was.
        os.remove(self.module_file("h005", "NET.DLL"))
        # h009's package has a patch tool that fails: the plan cannot
        # foresee it, the installer runs, and its messages are the result.
        own = os.path.join(self.root, "hosts", "h009", "pkg")
        shutil.copytree(os.path.join(self.root, "pkg"), own)
        with open(os.path.join(own, "PATCH.EXE"), "w") as tool:
            tool.write("#!/bin/sh\nexit 1\n")
        with open(self.drives("h009")) as f:
            table = f.read().replace(os.path.join(self.root, "pkg"), own)
        with open(self.drives("h009"), "w") as f:
            f.write(table)
        untouched = self.snapshot("h005")

        rc, out = self.playbook("rollout.yml", "-e", '{"qrb_batches": [1, "100%"]}',
                                "-e", "qrb_max_fail_percentage=15")
        self.assertNotEqual(rc, 0, out)
        counters = self.recap(out)
        failed = sorted(h for h, c in counters.items() if c["failed"])
        self.assertEqual(failed, ["h005", "h009"], out)
        for host in self.hosts:
            if host not in failed:
                self.assert_applied(host)
        self.assertEqual(self.snapshot("h005"), untouched)
        self.assertEqual(self.installed("h009"), [])

        results = self.failures(out)
        refused = results["h005"]
        self.assertEqual((refused["outcome"], refused["verdict"], refused["changed"]), ("refused", "asks", False))
        self.assertIn("module_missing", [r["code"] for r in refused["reasons"]])
        self.assertEqual([a["module"] for a in refused["actions"]], [m[0] for m in fleet.MODULES])
        self.assertFalse(refused["qrbadm"]["ran"])
        broken = results["h009"]
        self.assertEqual((broken["outcome"], broken["verdict"]), ("failed", "ready"))
        self.assertTrue(broken["qrbadm"]["ran"])
        self.assertNotIn("Fix successfully applied.", broken["installer_output"])
        self.assertTrue(broken["msg"].endswith(broken["installer_output"]), broken["msg"])
        self.assertEqual(broken["installer_output"], broken["qrbadm"]["installer_output"])

    def test_a_batch_failing_past_the_threshold_stops_the_rollout(self):
        # (batches, broken hosts, hosts that install, hosts of the batch
        # that stopped it)
        cases = [
            ([1, 5, "100%"], ["h003", "h004"], ["h001", "h002", "h005", "h006"]),
            ([1, 5, "100%"], ["h001"], []),
            ([2, 4, 6, "100%"], ["h010"], ["h001", "h002", "h003", "h004", "h005", "h006",
                                            "h007", "h008", "h009", "h011", "h012"]),
        ]
        for batches, broken, applied in cases:
            with self.subTest(batches=batches, broken=broken):
                self.setUp()
                for host in broken:
                    os.remove(self.module_file(host, "SHELL.DLL"))
                before = dict((h, self.snapshot(h)) for h in self.hosts)
                rc, out = self.playbook("rollout.yml", "-e", json.dumps({"qrb_batches": batches}),
                                        "-e", "qrb_max_fail_percentage=10")
                self.assertNotEqual(rc, 0, out)
                self.assertNotIn("Summary of the fleet", out)
                for host in self.hosts:
                    if host in applied:
                        self.assert_applied(host)
                    else:
                        self.assertEqual(self.snapshot(host), before[host], host)
                self.assertEqual(sorted(h for h, c in self.recap(out).items() if c["failed"]), broken)

    def test_the_package_is_copied_from_the_controller_first(self):
        # Each host's E: is a directory that does not exist yet; the
        # rollout copies the package there before it installs.
        shared = os.path.join(self.root, "pkg")
        with open(self.inventory) as f:
            lines = f.read().splitlines()
        with open(self.inventory, "w") as f:
            for line in lines:
                host = line.split(" ")[0]
                if host in self.hosts:
                    copy = os.path.join(self.root, "hosts", host, "fix")
                    with open(self.drives(host)) as t:
                        table = t.read().replace(shared, copy)
                    with open(self.drives(host), "w") as t:
                        t.write(table)
                    line += " qrb_package_dir=%s" % copy
                f.write(line + "\n")
            f.write("qrb_package_src=%s\n" % shared)
        rc, out = self.playbook("rollout.yml")
        self.assertEqual(rc, 0, out)
        package = dict((name, read_bytes(os.path.join(shared, name))) for name in os.listdir(shared))
        for host in self.hosts:
            self.assert_applied(host)
            copy = os.path.join(self.root, "hosts", host, "fix")
            self.assertEqual(dict((name, read_bytes(os.path.join(copy, name))) for name in os.listdir(copy)),
                             package, host)
            self.assertTrue(os.access(os.path.join(copy, "PATCH.EXE"), os.X_OK), host)

    def test_the_report_names_a_damaged_host_and_the_rerun_fails_it(self):
        rc, out = self.playbook("rollout.yml")
        self.assertEqual(rc, 0, out)
        with open(self.module_file("h014", "PRINT.DLL"), "r+b") as module:
            module.write(b"XX")
        rc, out = self.playbook("report.yml")
        self.assertEqual(rc, 0, out)
        self.assertIn('"h014: damaged: C:\\\\QRB\\\\DLL\\\\PRINT.DLL mismatch (23020 bytes, SHA-256 ', out)
        self.assertIn('"h013: done: installed 1234"', out)
        self.assertIn('"%d hosts: %d done, 0 at a later level, 0 unfinished, 1 damaged, 0 unreachable, 0 failed"'
                      % (HOSTS, HOSTS - 1), out)

        rc, out = self.playbook("rollout.yml", "-e", '{"qrb_batches": ["100%"]}',
                                "-e", "qrb_max_fail_percentage=50")
        self.assertNotEqual(rc, 0, out)
        counters = self.recap(out)
        self.assertEqual(sorted(h for h, c in counters.items() if c["failed"]), ["h014"])
        self.assertEqual(sum(c["changed"] for c in counters.values()), 0)
        self.assertIn("mismatch", json.dumps(self.failures(out)["h014"]))


class BackoutCheckModeTest(Fleet):
    """Check mode of a back-out judges as the back-out does: a host that the
    back-out would refuse fails in check mode with the same reasons."""

    count = 3

    def test_check_mode_refuses_where_the_backout_refuses(self):
        rc, out = self.playbook("rollout.yml")
        self.assertEqual(rc, 0, out)
        # h002: an archived copy that is not the base level any more.
        copy = os.path.join(self.root, "hosts", "h002", "d", "ARCHIVE", "SHELL.DLL")
        with open(copy, "r+b") as f:
            f.write(b"XX")
        # h003: another installation holds its target.
        install_dir = os.open(os.path.join(self.root, "hosts", "h003", "c", "QRB", "INSTALL"),
                              os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, install_dir)
        fcntl.flock(install_dir, fcntl.LOCK_EX | fcntl.LOCK_NB)
        before = dict((h, self.snapshot(h)) for h in self.hosts)
        every_host = ("-e", '{"qrb_batches": ["100%"]}', "-e", "qrb_max_fail_percentage=100")
        reasons = {
            "h002": ["SHELL.DLL: the copy D:\\ARCHIVE\\SHELL.DLL has another SHA-256, against the "
                     "base-level digest of package %d" % fleet.PACKAGE],
            "h003": ["another installation is running on C:"],
        }

        rc, out = self.playbook("backout.yml", *every_host, check=True)
        self.assertNotEqual(rc, 0, out)
        counters = self.recap(out)
        self.assertEqual((counters["h001"]["changed"], counters["h001"]["failed"]), (1, 0), out)
        self.assertEqual(sorted(h for h, c in counters.items() if c["failed"]), ["h002", "h003"])
        for host in self.hosts:
            self.assertEqual(self.snapshot(host), before[host], (host, "check mode changed a file"))
        checked = self.failures(out)
        for host, why in reasons.items():
            self.assertEqual((checked[host]["outcome"], checked[host]["reasons"]), ("refused", why), host)
            self.assertFalse(checked[host].get("changed"), host)
            self.assertEqual(checked[host]["qrbadm"]["outcome"], "refused", host)

        rc, out = self.playbook("backout.yml", *every_host)
        self.assertNotEqual(rc, 0, out)
        self.assertEqual(sorted(h for h, c in self.recap(out).items() if c["failed"]), ["h002", "h003"])
        self.assert_base_level("h001")
        done = self.failures(out)
        for host in reasons:
            self.assertEqual(self.snapshot(host), before[host], host)
            self.assertEqual((done[host]["outcome"], done[host]["reasons"], done[host]["msg"]),
                             ("refused", checked[host]["reasons"], checked[host]["msg"]), host)


class UnfinishedBackoutTest(Fleet):
    """A back-out interrupted after the log stopped naming the package has
    left only its work file, which keeps every install out: the back-out
    task finishes it, in check mode says it would, and the target takes the
    package again afterwards."""

    count = 1

    def test_backout_task_finishes_a_backout_the_log_no_longer_names(self):
        rc, out = self.playbook("rollout.yml")
        self.assertEqual(rc, 0, out)
        rc, out = self.playbook("backout.yml")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.installed("h001"), [])
        # Where the back-out stops just before it removes its work file.
        work = os.path.join(self.root, "hosts", "h001", "c", "QRB", "INSTALL", "LOGU001.BOT")
        with open(work, "wb") as f:
            f.write(b"QBOT" + struct.pack("<i", fleet.PACKAGE))
        before = self.snapshot("h001")

        rc, out = self.playbook("backout.yml", check=True)
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.recap(out)["h001"]["changed"], 1, out)
        self.assertEqual(self.snapshot("h001"), before)

        rc, out = self.playbook("backout.yml")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.recap(out)["h001"]["changed"], 1, out)
        self.assertFalse(os.path.exists(work))
        self.assert_base_level("h001")

        rc, out = self.playbook("rollout.yml")
        self.assertEqual(rc, 0, out)
        self.assertEqual(self.installed("h001"), [fleet.PACKAGE])


    def test_a_backout_stopped_half_way_fails_the_rollout_and_shows_in_the_facts(self):
        rc, out = self.playbook("rollout.yml")
        self.assertEqual(rc, 0, out)
        # The back-out killed half way: its work file stands and the log
        # still names the package.
        work = os.path.join(self.root, "hosts", "h001", "c", "QRB", "INSTALL", "LOGU001.BOT")
        with open(work, "wb") as f:
            f.write(b"QBOT" + struct.pack("<i", fleet.PACKAGE))
        text = ("an interrupted back-out of package %d left C:\\QRB\\INSTALL\\LOGU001.BOT: "
                "finish it first with qrbadm backout C: %d" % (fleet.PACKAGE, fleet.PACKAGE))
        for check in (True, False):
            rc, out = self.playbook("rollout.yml", check=check)
            self.assertNotEqual(rc, 0, out)
            self.assertIn(text, self.failures(out)["h001"]["msg"], out)
        self.assertTrue(os.path.exists(work))


class FleetVariants(Fleet):
    """Helpers to give single hosts another package, drive or variable."""

    def map_drive(self, host, letter, directory):
        with open(self.drives(host)) as f:
            lines = [line for line in f.read().splitlines() if not line.startswith(letter + " ")]
        lines.append('%s       "%s"  fixed' % (letter, directory))
        with open(self.drives(host), "w") as f:
            f.write("\n".join(lines) + "\n")

    def host_vars(self, extra, every=""):
        """Adds EXTRA[host] to each host's inventory line, EVERY to the group's."""
        with open(self.inventory) as f:
            lines = f.read().splitlines()
        with open(self.inventory, "w") as f:
            for line in lines:
                host = line.split(" ")[0]
                if host in extra:
                    line += " " + extra[host]
                f.write(line + "\n")
            if every:
                f.write(every + "\n")

    def install_with_qrbadm(self, host, package_dir):
        """Installs the package in PACKAGE_DIR on HOST directly, as a host
        that got it from elsewhere."""
        self.map_drive(host, "E:", package_dir)
        self.assertEqual(self.qrbadm(host, "install", "E:", "C:", "D:")["outcome"], "applied")

    def results(self, output):
        """host -> every task result Ansible printed for it (with -v), in order."""
        found = {}
        for m in re.finditer(r"^(?:ok|changed|fatal): \[(\S+)\](?: => |: FAILED! => )", output, re.M):
            found.setdefault(m.group(1), []).append(json.JSONDecoder().raw_decode(output, m.end())[0])
        return found

    def install_result(self, output, host):
        return [r for r in self.results(output)[host] if "outcome" in r][-1]

    def report(self, output):
        """The report's lines, as the summary task printed them."""
        at = output.rindex("TASK [Summary of the fleet]")
        return json.JSONDecoder().raw_decode(output, output.index('"msg": ', at) + len('"msg": '))[0]

    def module_level(self, host, level):
        for name, _, _ in fleet.MODULES:
            self.assertEqual(read_bytes(self.module_file(host, name)),
                             read_bytes(os.path.join(self.root, level, name)), (host, name, level))


class LaterLevelTest(FleetVariants):
    """A host that holds a later cumulative package than the one rolled out
    holds it as well: a success in both modes, not a failed canary."""

    count = 4

    def test_a_host_at_a_later_level_passes_in_both_modes(self):
        for number in (3, 5):
            fleet.build_package(BIN, self.root, number, "pak%d" % number, "l%d" % number)
        self.install_with_qrbadm("h001", os.path.join(self.root, "pak5"))
        for host in self.hosts:
            self.map_drive(host, "E:", os.path.join(self.root, "pak3"))
        before = dict((h, self.snapshot(h)) for h in self.hosts)

        rc, out = self.playbook("rollout.yml", "-v", check=True)
        self.assertEqual(rc, 0, out)
        counters = self.recap(out)
        self.assertEqual((counters["h001"]["changed"], counters["h001"]["failed"]), (0, 0), out)
        for host in self.hosts[1:]:
            self.assertEqual((counters[host]["changed"], counters[host]["failed"]), (1, 0), host)
        self.assertEqual(dict((h, self.snapshot(h)) for h in self.hosts), before)
        planned = self.install_result(out, "h001")
        self.assertEqual((planned["outcome"], planned["package"], planned["included_in"]),
                         ("already_installed", 3, 5))

        # The canary is the later host: the rollout goes on past it.
        rc, out = self.playbook("rollout.yml", "-v")
        self.assertEqual(rc, 0, out)
        counters = self.recap(out)
        self.assertEqual((counters["h001"]["changed"], counters["h001"]["failed"]), (0, 0), out)
        self.assertEqual(self.snapshot("h001"), before["h001"])
        self.assertEqual(self.installed("h001"), [5])
        self.module_level("h001", "l5")
        for host in self.hosts[1:]:
            self.assertEqual(self.installed(host), [3], host)
            self.module_level(host, "l3")
        self.assertEqual(self.report(out), [
            "h001: at a later level: package 3 is included in package 5 (installed 5)",
            "h002: done: installed 3", "h003: done: installed 3", "h004: done: installed 3",
            "4 hosts: 3 done, 1 at a later level, 0 unfinished, 0 damaged, 0 unreachable, 0 failed"])


class PackageFromControllerTest(FleetVariants):
    """With qrb_package_src, check mode plans the package the real run would
    install (on a fresh fleet, and on one that holds an older package),
    writing nothing on any drive; the package goes to a host only when it
    does not hold it already."""

    count = 3

    def setUp(self):
        super().setUp()
        fleet.build_package(BIN, self.root, 1300, "pak1300", "l1300")
        extra = {}
        for host in self.hosts:
            copy = os.path.join(self.root, "hosts", host, "fix")
            self.map_drive(host, "E:", copy)
            extra[host] = "qrb_package_dir=%s" % copy
        self.host_vars(extra, "qrb_package_src=%s" % os.path.join(self.root, "pkg"))

    def package_dir(self, host):
        return os.path.join(self.root, "hosts", host, "fix")

    def files_of(self, directory):
        return dict((name, (read_bytes(os.path.join(directory, name)),
                            os.stat(os.path.join(directory, name)).st_mode & 0o7777))
                    for name in os.listdir(directory))

    def check_then_run(self, number, level):
        before = dict((h, self.snapshot(h)) for h in self.hosts)
        rc, out = self.playbook("rollout.yml", "-v", check=True)
        self.assertEqual(rc, 0, out)
        for host, counters in self.recap(out).items():
            self.assertEqual((counters["changed"], counters["failed"]), (1, 0), (host, out))
            planned = self.install_result(out, host)
            self.assertEqual((planned["outcome"], planned["package"], planned["package_copied"]),
                             ("would_apply", number, True), host)
            self.assertEqual([a["module"] for a in planned["actions"]], [m[0] for m in fleet.MODULES])
        for host in self.hosts:
            self.assertEqual(self.snapshot(host), before[host], (host, "check mode changed a file"))

        rc, out = self.playbook("rollout.yml", "-v")
        self.assertEqual(rc, 0, out)
        source = self.files_of(os.path.join(self.root, "pkg"))
        for host in self.hosts:
            done = self.install_result(out, host)
            self.assertEqual((done["outcome"], done["package"], done["package_copied"]),
                             ("applied", number, True), host)
            self.assertEqual(self.installed(host)[-1], number, host)
            self.module_level(host, level)
            self.assertEqual(self.files_of(self.package_dir(host)), source, host)

    def test_check_mode_plans_the_package_that_the_run_installs(self):
        self.check_then_run(fleet.PACKAGE, "l1")
        # Held already: nothing sent, nothing placed, nothing changed.
        placed = dict((h, [os.stat(os.path.join(self.package_dir(h), n)).st_ino
                           for n in sorted(os.listdir(self.package_dir(h)))]) for h in self.hosts)
        for check in (True, False):
            rc, out = self.playbook("rollout.yml", "-v", check=check)
            self.assertEqual(rc, 0, out)
            for host, counters in self.recap(out).items():
                self.assertEqual((counters["changed"], counters["failed"]), (0, 0), (host, check))
                result = self.install_result(out, host)
                self.assertEqual((result["outcome"], result["package_copied"]),
                                 ("already_installed", False), host)
            for host in self.hosts:
                self.assertEqual([os.stat(os.path.join(self.package_dir(host), n)).st_ino
                                  for n in sorted(os.listdir(self.package_dir(host)))], placed[host])

        # A stale fleet: every package directory holds 1234, the controller
        # has 1300 now.
        shutil.rmtree(os.path.join(self.root, "pkg"))
        shutil.copytree(os.path.join(self.root, "pak1300"), os.path.join(self.root, "pkg"))
        self.check_then_run(1300, "l1300")


class ReportTest(FleetVariants):
    """After a run with faults every host is in exactly one class, with its
    reason: done, at a later level, unfinished, damaged, unreachable, failed."""

    count = 7

    def test_every_host_in_one_class_with_its_reason(self):
        for number in (3, 5):
            fleet.build_package(BIN, self.root, number, "pak%d" % number, "l%d" % number)
        self.install_with_qrbadm("h002", os.path.join(self.root, "pak5"))
        for host in self.hosts:
            self.map_drive(host, "E:", os.path.join(self.root, "pak3"))
        # h003: the patch tool fails on the second module.
        own = os.path.join(self.root, "hosts", "h003", "pak3")
        shutil.copytree(os.path.join(self.root, "pak3"), own)
        os.rename(os.path.join(own, "PATCH.EXE"), os.path.join(own, "REAL.EXE"))
        with open(os.path.join(own, "PATCH.EXE"), "w") as tool:
            tool.write('#!/bin/sh\n[ -e "$0.once" ] && { echo "PATCH.EXE: the tool broke" >&2; exit 1; }\n'
                       ': > "$0.once"\nexec "$(dirname "$0")/REAL.EXE" "$@"\n')
        os.chmod(os.path.join(own, "PATCH.EXE"), 0o755)
        self.map_drive("h003", "E:", own)
        # h004: a log that cannot be read.
        with open(os.path.join(self.root, "hosts", "h004", "c", "QRB", "INSTALL", "LOGU001.QRB"), "wb") as f:
            f.write(b"\x01garbage")
        # h005: a module missing.
        os.remove(self.module_file("h005", "NET.DLL"))
        # h006: nothing answers on its address.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        self.host_vars({"h006": "ansible_connection=ssh ansible_host=127.0.0.1 ansible_port=%d "
                                "ansible_ssh_common_args='-o ConnectTimeout=5'" % port})

        rc, out = self.playbook("rollout.yml", "-v", "-e", '{"qrb_batches": ["100%"]}',
                                "-e", "qrb_max_fail_percentage=100")
        self.assertNotEqual(rc, 0, out)
        counters = self.recap(out)
        self.assertEqual(sorted(h for h, c in counters.items() if c["failed"]), ["h003", "h004", "h005"])
        self.assertEqual(sorted(h for h, c in counters.items() if c["unreachable"]), ["h006"])
        lines = self.report(out)
        problem = self.qrbadm("h004", "status", "C:")["problem"].strip()
        failed = self.failures(out)
        # The failed tool left PRINT.DLL as it was: the run ends without a
        # change note, and its work copy holds what it finished.
        self.assertEqual(failed["h003"]["work_copy"], {"modules": ["SHELL.DLL"], "change_note": None})
        self.assertEqual(lines[:5], [
            "h001: done: installed 3",
            "h002: at a later level: package 3 is included in package 5 (installed 5)",
            "h003: unfinished: %s; the work copy holds SHELL.DLL of package 3; a rerun resumes it"
            % failed["h003"]["cause"],
            "h004: damaged: %s" % problem,
            "h005: failed: %s" % " ".join(failed["h005"]["msg"].split())])
        self.assertIn("PATCH.EXE: the tool broke", failed["h003"]["cause"])
        self.assertTrue(lines[5].startswith("h006: unreachable: "), lines[5])
        self.assertEqual(lines[6:], [
            "h007: done: installed 3",
            "7 hosts: 2 done, 1 at a later level, 1 unfinished, 1 damaged, 1 unreachable, 1 failed"])


class FullDiskTest(FleetVariants):
    """A target that fills up under the patch tool: the task names the
    cause, the modules the work copy holds, and the rerun finishes."""

    count = 1

    def test_a_full_target_names_its_cause_and_the_work_copy(self):
        c = os.path.join(self.root, "hosts", "h001", "c")
        held = os.path.join(self.root, "c-files")
        shutil.copytree(c, held, symlinks=True)
        shutil.rmtree(c)
        os.makedirs(c)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16m", "qrb-test", c],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if mounted.returncode != 0:
            self.skipTest("a small file system for C: cannot be mounted here: %s" % mounted.stdout.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", c])
        shutil.copytree(held, c, symlinks=True, dirs_exist_ok=True)
        # The second run of the patch tool finds C: full.
        own = os.path.join(self.root, "hosts", "h001", "pkg")
        shutil.copytree(os.path.join(self.root, "pkg"), own)
        os.rename(os.path.join(own, "PATCH.EXE"), os.path.join(own, "REAL.EXE"))
        fill = os.path.join(c, "FILL")
        with open(os.path.join(own, "PATCH.EXE"), "w") as tool:
            tool.write('#!/bin/sh\n[ -e "$0.once" ] && cat /dev/zero > "%s" 2>/dev/null\n'
                       ': > "$0.once"\nexec "$(dirname "$0")/REAL.EXE" "$@"\n' % fill)
        os.chmod(os.path.join(own, "PATCH.EXE"), 0o755)
        self.map_drive("h001", "E:", own)

        rc, out = self.playbook("rollout.yml")
        self.assertNotEqual(rc, 0, out)
        result = self.failures(out)["h001"]
        self.assertEqual((result["outcome"], result["fault"], result["changed"]), ("failed", "host", True))
        self.assertEqual(result["work_copy"], {"modules": ["SHELL.DLL"], "change_note": None})
        self.assertIn("qrbpatch: PRINT.DLL: cannot write: disk full", result["cause"])
        self.assertIn("The work copy holds SHELL.DLL; once the cause is mended, a rerun resumes the installation.",
                      result["msg"])
        self.assertEqual(result["recorded"], [])

        os.remove(fill)
        os.remove(os.path.join(own, "PATCH.EXE"))
        os.rename(os.path.join(own, "REAL.EXE"), os.path.join(own, "PATCH.EXE"))
        rc, out = self.playbook("rollout.yml")
        self.assertEqual(rc, 0, out)
        self.assert_applied("h001")


class PullModeTest(FleetVariants):
    """Every host runs the rollout on itself with ansible-pull, from a local
    git repository of the fleet: no controller holds the connections."""

    count = 3

    def fleet_repository(self):
        repository = os.path.join(self.root, "fleet.git")
        os.makedirs(repository)
        shutil.copy(os.path.join(ANSIBLE_DIR, "ansible.cfg"), repository)
        shutil.copytree(os.path.join(ANSIBLE_DIR, "ansible_collections"),
                        os.path.join(repository, "ansible_collections"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        shutil.copy(os.path.join(ANSIBLE_DIR, "pull", "local.yml"), repository)
        shutil.copy(self.inventory, os.path.join(repository, "inventory.ini"))
        git = ["git", "-C", repository, "-c", "user.name=qrb", "-c", "user.email=qrb@localhost"]
        for words in (["init", "-q"], ["add", "-A"], ["commit", "-q", "-m", "fleet"]):
            subprocess.run(git + words, check=True, stdout=subprocess.DEVNULL)
        return repository

    def pull(self, repository, host):
        env = dict(self.env)
        env.pop("ANSIBLE_CONFIG")  # the checkout's own ansible.cfg
        # As on a host: the inventory is found in the checkout, not in the
        # directory ansible-pull starts from.
        os.makedirs(os.path.join(self.root, "pull"), exist_ok=True)
        run = subprocess.run([ansible_program("ansible-pull"), "-U", "file://" + repository,
                              "-d", os.path.join(self.root, "pull", host), "-i", "inventory.ini",
                              "-l", host], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, timeout=RUN_TIMEOUT, cwd=os.path.join(self.root, "pull"))
        return run.returncode, run.stdout

    def test_each_host_pulls_and_runs_the_rollout_on_itself(self):
        repository = self.fleet_repository()
        for host in self.hosts:
            rc, out = self.pull(repository, host)
            self.assertEqual(rc, 0, out)
            self.assertEqual(sorted(self.recap(out)), [host], out)
            self.assertEqual((self.recap(out)[host]["changed"], self.recap(out)[host]["failed"]), (1, 0), out)
            self.assertEqual(self.report(out), [
                "%s: done: installed %d" % (host, fleet.PACKAGE),
                "1 host: 1 done, 0 at a later level, 0 unfinished, 0 damaged, 0 unreachable, 0 failed"])
        for host in self.hosts:
            self.assert_applied(host)
        installed = self.snapshot("h002")
        rc, out = self.pull(repository, "h002")
        self.assertEqual(rc, 0, out)
        self.assertEqual((self.recap(out)["h002"]["changed"], self.recap(out)["h002"]["failed"]), (0, 0), out)
        self.assertEqual(self.snapshot("h002"), installed)


class ModuleInterfaceTest(Fleet):
    """Arguments checked as Ansible checks them, and the modules' own documentation."""

    count = 1

    def adhoc(self, module, args):
        run = subprocess.run([ansible_program("ansible"), "-i", self.inventory, "h001", "-m", module,
                              "-a", args], cwd=ANSIBLE_DIR, env=self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, timeout=RUN_TIMEOUT)
        m = re.search(r"^h001 \| (\w+)!? => (\{.*^\})$", run.stdout, re.M | re.S)
        self.assertIsNotNone(m, run.stdout)
        return m.group(1), json.loads(m.group(2))

    def test_arguments(self):
        adm = "qrbadm=%s drives=%s" % (os.path.join(BIN, "qrbadm"), self.drives("h001"))
        cases = [
            ("qrb.fix.fix_package", "state=gone", "value of state must be one of: present, absent, got: gone"),
            ("qrb.fix.fix_package", "target=C:", "state is present but all of the following are missing: package, archive"),
            ("qrb.fix.fix_package", "package=E: archive=D: colour=red", "Unsupported parameters for (qrb.fix.fix_package) module: colour."),
            ("qrb.fix.fix_package", "state=absent", "state is absent but pak_num is missing (or package and archive to read it from)"),
            ("qrb.fix.fix_package", "state=absent pak_num=many", "argument 'pak_num' is of type"),
            ("qrb.fix.facts", "verify=perhaps", "argument 'verify' is of type"),
            ("qrb.fix.fix_package", "package=E: archive=D: qrbadm=/nonexistent/qrbadm", "No such file"),
            ("qrb.fix.facts", "drives=%s/none qrbadm=%s" % (self.root, os.path.join(BIN, "qrbadm")),
             "qrbadm status: Drive table %s/none: cannot be read" % self.root),
            # A drive the table does not name is the task's mistake, not
            # the system's refusal.
            ("qrb.fix.fix_package", "package=E: archive=Q: " + adm,
             "drive Q: is not in the drive table %s; nothing was changed on the QRB system" % self.drives("h001")),
            ("qrb.fix.fix_package", "package=F: archive=D: " + adm,
             "drive F: is not in the drive table %s; nothing was changed on the QRB system" % self.drives("h001")),
            ("qrb.fix.fix_package", "package=D: archive=D: " + adm,
             "the package D: cannot be read: Cannot find D:\\module.log"),
            ("qrb.fix.fix_package", "target=X: package=E: archive=D: " + adm,
             "drive X: is not in the drive table %s; nothing was changed on the QRB system" % self.drives("h001")),
            ("qrb.fix.facts", "target=X: " + adm,
             "drive X: is not in the drive table %s; the QRB system was not read" % self.drives("h001")),
            ("qrb.fix.fix_package", "package_src=%s/nowhere package_dir=%s/fix package=E: archive=D: %s"
             % (self.root, self.root, adm), "package_src %s/nowhere is not a directory of the controller" % self.root),
        ]
        before = self.snapshot("h001")
        for module, args, message in cases:
            with self.subTest(module=module, args=args):
                verdict, result = self.adhoc(module, args)
                self.assertEqual(verdict, "FAILED", result)
                self.assertIn(message, result["msg"])
                self.assertFalse(result.get("changed"))
                if "is not in the drive table" in message or "cannot be read: Cannot find" in message:
                    self.assertEqual(result["fault"], "argument", result)
        self.assertEqual(self.snapshot("h001"), before)

        verdict, result = self.adhoc("qrb.fix.package", "package=E: archive=D: " + adm)
        self.assertEqual((verdict, result["changed"], result["outcome"]), ("CHANGED", True, "applied"))
        self.assertEqual(result["recorded"], [m[0] for m in fleet.MODULES])
        self.assertEqual([(a["module"], a["flow"], a["action"]) for a in result["actions"]],
                         [(m[0], "first_fix", m[2]) for m in fleet.MODULES])
        self.assert_applied("h001")
        verdict, result = self.adhoc("qrb.fix.facts", adm)
        self.assertEqual(verdict, "SUCCESS")
        fact = result["ansible_facts"]["qrb_fix"]
        self.assertEqual((fact["installed"], fact["damaged"], fact["findings"]), ([1234], False, []))
        self.assertEqual(fact["levels"], dict((m[0], 1234) for m in fleet.MODULES))

    def test_diff_mode_shows_the_log_and_the_levels_before_and_after(self):
        adm = "qrbadm=%s drives=%s" % (os.path.join(BIN, "qrbadm"), self.drives("h001"))
        none = "-packages: none\n"
        held = "+packages: %d\n levels:\n" % fleet.PACKAGE + "".join(
            "+  %s: %d\n" % (name, fleet.PACKAGE) for name in sorted(m[0] for m in fleet.MODULES))
        install = "--- before\n+++ after\n@@ -1,2 +1,6 @@\n" + none + held
        backout = ("--- before\n+++ after\n@@ -1,6 +1,2 @@\n-packages: %d\n+packages: none\n levels:\n"
                   % fleet.PACKAGE + "".join("-  %s: %d\n" % (name, fleet.PACKAGE)
                                             for name in sorted(m[0] for m in fleet.MODULES)))
        # (arguments, check mode, the diff shown); each step's check mode
        # shows what its real run then shows.
        cases = [
            ("package=E: archive=D: " + adm, True, install),
            ("package=E: archive=D: " + adm, False, install),
            ("package=E: archive=D: " + adm, False, ""),
            ("state=absent pak_num=%d %s" % (fleet.PACKAGE, adm), True, backout),
            ("state=absent pak_num=%d %s" % (fleet.PACKAGE, adm), False, backout),
        ]
        for args, check, shown in cases:
            with self.subTest(args=args, check=check):
                command = [ansible_program("ansible"), "-i", self.inventory, "h001", "-m", "qrb.fix.fix_package",
                           "-a", args, "--diff"] + (["--check"] if check else [])
                out = subprocess.run(command, cwd=ANSIBLE_DIR, env=self.env, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, timeout=RUN_TIMEOUT).stdout
                self.assertIn("h001 | ", out)
                self.assertEqual(out[:out.index("h001 | ")].strip("\n"), shown.strip("\n"), out)
        self.assert_base_level("h001")

    def test_ansible_doc_shows_each_module(self):
        for module, options, returns in [
            ("qrb.fix.fix_package", ["archive", "drives", "package", "package_data", "package_digest",
                                     "package_dir", "package_src", "pak_num", "qrbadm", "state", "target"],
             ["actions", "cause", "fault", "included_in", "installer_output", "later", "outcome", "package",
              "package_copied", "problem", "qrbadm", "reasons", "recorded", "verdict", "work_copy"]),
            ("qrb.fix.facts", ["drives", "qrbadm", "target", "verify"], ["ansible_facts", "fault"]),
        ]:
            with self.subTest(module=module):
                run = subprocess.run([ansible_program("ansible-doc"), "--json", module], cwd=ANSIBLE_DIR,
                                     env=self.env, stdout=subprocess.PIPE, text=True, timeout=120)
                self.assertEqual(run.returncode, 0)
                doc = json.loads(run.stdout)[module]
                self.assertEqual(sorted(doc["doc"]["options"]), options)
                self.assertEqual(sorted(doc["return"]), returns)
                self.assertTrue(doc["examples"].strip())
                text = subprocess.run([ansible_program("ansible-doc"), module], cwd=ANSIBLE_DIR,
                                      env=self.env, stdout=subprocess.PIPE, text=True, timeout=120).stdout
                self.assertIn("> %s" % module.upper(), text)
                for option in options:
                    self.assertIn("- %s" % option, text)


def cases():
    """Every test as CLASS.METHOD, one a line: CTest runs each on its own."""
    loader = unittest.TestLoader()
    for case in (RolloutTest, BackoutCheckModeTest, UnfinishedBackoutTest, LaterLevelTest,
                 PackageFromControllerTest, ReportTest, FullDiskTest, PullModeTest, ModuleInterfaceTest):
        for name in loader.getTestCaseNames(case):
            print("%s.%s" % (case.__name__, name))


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        cases()
        sys.exit(0)
    if len(sys.argv) < 2:
        sys.exit("usage: rollout_test.py BIN [unittest arguments] | --list")
    BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
