#!/usr/bin/python3
"""The collection qrb.fix as a collection: its documentation blocks parse and
their examples pass ansible-playbook --syntax-check, the module checker of
ansible-test and Debian's ansible-lint (production profile) find nothing,
ansible-galaxy builds it with its playbooks, and the old module name leads to
the new one without shadowing Ansible's own package module.

    collection_test.py BIN [unittest arguments]
    collection_test.py --list
"""

import ast
import json
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import unittest

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
ANSIBLE_DIR = os.path.join(SOURCE, "ansible")
COLLECTION = os.path.join(ANSIBLE_DIR, "ansible_collections", "qrb", "fix")
VALIDATE = "/usr/lib/python3/dist-packages/ansible_test/_util/controller/sanity/validate-modules"
PLUGINS = [("modules", "plugins/modules/fix_package.py"), ("modules", "plugins/modules/facts.py"),
           ("filter", "plugins/filter/fleet_report.py")]
TIMEOUT = 280


def program(name):
    path = "/usr/bin/" + name
    if not os.access(path, os.X_OK):
        raise unittest.SkipTest("%s is missing: bash scripts/install-deps.sh ansible" % name)
    return path


def blocks(relative):
    """The documentation strings of a plugin file, by name."""
    with open(os.path.join(COLLECTION, relative)) as f:
        tree = ast.parse(f.read())
    found = {}
    for node in tree.body:
        if isinstance(node, ast.Assign) and isinstance(node.targets[0], ast.Name) \
                and node.targets[0].id in ("DOCUMENTATION", "EXAMPLES", "RETURN"):
            found[node.targets[0].id] = node.value.value
    return found


class CollectionTest(unittest.TestCase):

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="qrb-collection.")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.env = dict(os.environ, ANSIBLE_CONFIG=os.path.join(ANSIBLE_DIR, "ansible.cfg"),
                        ANSIBLE_LOCAL_TEMP=os.path.join(self.scratch, "tmp"), ANSIBLE_NOCOLOR="1",
                        ANSIBLE_COLLECTIONS_PATH=ANSIBLE_DIR, HOME=self.scratch)

    def run_program(self, command, cwd=ANSIBLE_DIR, env=None):
        run = subprocess.run(command, cwd=cwd, env=env or self.env, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, timeout=TIMEOUT)
        return run.returncode, run.stdout

    def test_documentation_blocks_parse_and_examples_pass_syntax_check(self):
        for _, relative in PLUGINS:
            with self.subTest(plugin=relative):
                found = blocks(relative)
                self.assertEqual(sorted(found), ["DOCUMENTATION", "EXAMPLES", "RETURN"])
                for name, text in found.items():
                    try:
                        yaml.safe_load(text)
                    except yaml.YAMLError as e:
                        self.fail("%s of %s is not YAML: %s" % (name, relative, e))
                examples = yaml.safe_load(found["EXAMPLES"])
                self.assertIsInstance(examples, list)
                play = os.path.join(self.scratch, "examples.yml")
                with open(play, "w") as f:
                    yaml.safe_dump([{"name": "Examples", "hosts": "localhost", "gather_facts": False,
                                     "tasks": examples}], f)
                rc, out = self.run_program([program("ansible-playbook"), "--syntax-check", play])
                self.assertEqual(rc, 0, out)

    def test_playbooks_pass_syntax_check(self):
        for playbook in ("qrb.fix.rollout", "qrb.fix.backout", "qrb.fix.report"):
            with self.subTest(playbook=playbook):
                rc, out = self.run_program([program("ansible-playbook"), "-i", "localhost,", "--syntax-check",
                                            playbook])
                self.assertEqual(rc, 0, out)

    def test_the_module_checker_reports_nothing(self):
        # ansible-test runs this checker in a virtual environment that it
        # fills from the network; here it runs on Debian's packages. The
        # collection's sanity ignore file is applied as ansible-test applies it.
        if not os.path.isfile(os.path.join(VALIDATE, "validate.py")):
            self.skipTest("ansible-test's module checker is missing: bash scripts/install-deps.sh ansible")
        try:
            import voluptuous  # noqa: F401
        except ImportError:
            self.skipTest("python3-voluptuous is missing: bash scripts/install-deps.sh ansible")
        ignored = set()
        with open(os.path.join(COLLECTION, "tests", "sanity", "ignore-2.14.txt")) as f:
            for line in f:
                path, code = line.split("#")[0].split()
                ignored.add((path, code.split(":", 1)[1]))
        with open(os.path.join(COLLECTION, "galaxy.yml")) as f:
            version = yaml.safe_load(f)["version"]
        env = dict(self.env, PYTHONPATH=VALIDATE)
        for kind in sorted(set(k for k, _ in PLUGINS)):
            with self.subTest(kind=kind):
                paths = [p for k, p in PLUGINS if k == kind]
                # "--arg" is the checker's option (by its shortest prefix) that
                # also loads each module and holds the arguments it takes to
                # the ones its documentation lists.
                rc, out = self.run_program(
                    ["/usr/bin/python3", os.path.join(VALIDATE, "validate.py"), "--format", "json", "--arg",
                     "--collection", "ansible_collections/qrb/fix", "--collection-version", version,
                     "--plugin-type", kind.rstrip("s") if kind == "modules" else kind] + paths,
                    cwd=COLLECTION, env=env)
                report = json.loads(out[out.index("{"):]) if "{" in out else None
                self.assertIsNotNone(report, out)
                left = []
                for path, found in report.items():
                    for error in found["errors"] + found["warnings"]:
                        if (path, error["code"]) not in ignored:
                            left.append((path, error["code"], error["msg"]))
                    left.extend((path, "trace", t) for t in found["traces"])
                self.assertEqual(left, [])
                self.assertEqual(sorted(report), sorted(paths))

    def test_ansible_lint_production_profile(self):
        lint = program("ansible-lint")
        copy = os.path.join(self.scratch, "ansible_collections", "qrb", "fix")
        shutil.copytree(COLLECTION, copy)
        # Debian's ansible-lint types the play keyword max_fail_percentage as
        # a number, while ansible-core takes the template that lets an
        # operator set the threshold; the lint sees the number the template
        # gives by default, and every other line as it is.
        template = 'max_fail_percentage: "{{ qrb_max_fail_percentage | default(10) }}"'
        for name in ("rollout.yml", "backout.yml"):
            path = os.path.join(copy, "playbooks", name)
            with open(path) as f:
                text = f.read()
            self.assertEqual(text.count(template), 1, name)
            with open(path, "w") as f:
                f.write(text.replace(template, "max_fail_percentage: 10"))
        subprocess.run(["git", "init", "-q", copy], check=True)
        rc, out = self.run_program([lint, "--nocolor", "-p", "--profile", "production"], cwd=copy,
                                   env=dict(self.env, ANSIBLE_COLLECTIONS_PATH=self.scratch))
        self.assertEqual(rc, 0, out)
        self.assertIn("Passed with production profile: 0 failure(s), 0 warning(s)", out)

    def test_galaxy_build_carries_the_playbooks_and_the_metadata(self):
        rc, out = self.run_program([program("ansible-galaxy"), "collection", "build", "--output-path",
                                    self.scratch, COLLECTION])
        self.assertEqual(rc, 0, out)
        with open(os.path.join(COLLECTION, "galaxy.yml")) as f:
            galaxy = yaml.safe_load(f)
        built = os.path.join(self.scratch, "qrb-fix-%s.tar.gz" % galaxy["version"])
        with tarfile.open(built) as archive:
            names = set(archive.getnames())
            manifest = json.load(archive.extractfile("MANIFEST.json"))
        for member in ("playbooks/rollout.yml", "playbooks/backout.yml", "playbooks/report.yml",
                       "plugins/action/fix_package.py", "plugins/modules/fix_package.py",
                       "plugins/filter/fleet_report.py", "meta/runtime.yml", "CHANGELOG.md"):
            self.assertIn(member, names)
        info = manifest["collection_info"]
        self.assertTrue(info["repository"].startswith("https://"), info)
        self.assertIn("tools", info["tags"])

    def test_the_old_name_leads_to_the_new_module_and_shadows_nothing(self):
        rc, out = self.run_program([program("ansible-doc"), "qrb.fix.package"])
        self.assertEqual(rc, 0, out)
        self.assertIn("> QRB.FIX.FIX_PACKAGE", out)
        with open(os.path.join(COLLECTION, "meta", "runtime.yml")) as f:
            routing = yaml.safe_load(f)["plugin_routing"]
        self.assertEqual(routing["modules"]["package"], {"redirect": "qrb.fix.fix_package"})
        # Under the collections keyword the bare name package is Ansible's:
        # the package manager answers, not qrb.fix.fix_package.
        play = os.path.join(self.scratch, "shadow.yml")
        with open(play, "w") as f:
            yaml.safe_dump([{"name": "Bare package", "hosts": "localhost", "gather_facts": False,
                             "collections": ["qrb.fix"],
                             "tasks": [{"name": "Install a package that no archive has", "check_mode": True,
                                        "package": {"name": "qrb-no-such-package", "state": "present"}}]}], f)
        rc, out = self.run_program([program("ansible-playbook"), "-i", "localhost,", "-c", "local", play])
        self.assertNotEqual(rc, 0, out)
        self.assertIn("qrb-no-such-package", out)
        self.assertNotIn("Unsupported parameters for (qrb.fix.fix_package)", out)


def cases():
    for name in unittest.TestLoader().getTestCaseNames(CollectionTest):
        print("CollectionTest.%s" % name)


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        cases()
        sys.exit(0)
    if len(sys.argv) < 2:
        sys.exit("usage: collection_test.py BIN [unittest arguments] | --list")
    sys.argv.pop(1)
    unittest.main(verbosity=2)
