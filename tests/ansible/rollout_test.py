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
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
ANSIBLE_DIR = os.path.join(SOURCE, "ansible")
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
                   os.path.join(ANSIBLE_DIR, "playbooks", name)] + list(extra)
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
        self.assertIn("%d hosts, %d read, 0 damaged, 0 unfinished" % (HOSTS, HOSTS), out)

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
        self.assertIn("%d hosts, %d read, 0 damaged, 0 unfinished" % (HOSTS, HOSTS), out)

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
        self.assertIn('"h014: installed 1234, DAMAGED C:\\\\QRB\\\\DLL\\\\PRINT.DLL"', out)
        self.assertIn('"h013: installed 1234"', out)
        self.assertIn("%d hosts, %d read, 1 damaged, 0 unfinished" % (HOSTS, HOSTS), out)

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
            ("qrb.fix.package", "state=gone", "value of state must be one of: present, absent, got: gone"),
            ("qrb.fix.package", "target=C:", "state is present but all of the following are missing: package, archive"),
            ("qrb.fix.package", "package=E: archive=D: colour=red", "Unsupported parameters for (qrb.fix.package) module: colour."),
            ("qrb.fix.package", "state=absent", "state is absent but pak_num is missing (or package and archive to read it from)"),
            ("qrb.fix.package", "state=absent pak_num=many", "argument 'pak_num' is of type"),
            ("qrb.fix.facts", "verify=perhaps", "argument 'verify' is of type"),
            ("qrb.fix.package", "package=E: archive=D: qrbadm=/nonexistent/qrbadm", "No such file"),
            ("qrb.fix.facts", "drives=%s/none qrbadm=%s" % (self.root, os.path.join(BIN, "qrbadm")),
             "qrbadm status: Drive table %s/none: cannot be read" % self.root),
            ("qrb.fix.package", "package=E: archive=Q: " + adm, "package 1234 not installed (plan: stops)"),
        ]
        before = self.snapshot("h001")
        for module, args, message in cases:
            with self.subTest(module=module, args=args):
                verdict, result = self.adhoc(module, args)
                self.assertEqual(verdict, "FAILED", result)
                self.assertIn(message, result["msg"])
                self.assertFalse(result.get("changed"))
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

    def test_ansible_doc_shows_each_module(self):
        for module, options, returns in [
            ("qrb.fix.package", ["archive", "drives", "package", "pak_num", "qrbadm", "state", "target"],
             ["actions", "installer_output", "later", "outcome", "package", "qrbadm", "reasons",
              "recorded", "verdict"]),
            ("qrb.fix.facts", ["drives", "qrbadm", "target", "verify"], ["ansible_facts"]),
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
    for case in (RolloutTest, BackoutCheckModeTest, UnfinishedBackoutTest, ModuleInterfaceTest):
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
