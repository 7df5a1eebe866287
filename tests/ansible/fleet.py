#!/usr/bin/python3
"""Builds a fleet of local QRB systems for the Ansible collection.

    fleet.py BIN ROOT HOSTS

makes, under ROOT, one fix package (package 1234, built by qrbpack from BIN)
and HOSTS systems hosts/h001 ... each with its own C: (the system), D: (the
fixed archive drive) and drive table, and writes ROOT/inventory.ini: every
host with the local connection and its own drive table.  The package
directory is shared by all hosts and never written by an install.
"""

import os
import shutil
import subprocess
import sys

PACKAGE = 1234

# name, directory on C:, how the package changes it
MODULES = [
    ("SHELL.DLL", "QRB/DLL", "patch"),
    ("PRINT.DLL", "QRB/DLL", "patch"),
    ("NET.DLL", "QRB/DLL", "replace"),
    ("HELP.EXE", "QRB/BIN", "patch"),
]


def next_level(data, tag):
    """A later level: a few bytes changed and a line added at the end."""
    out = bytearray(data)
    for part in (3, 7, 11, 13):
        mark = ("%s-%d" % (tag, part)).encode()
        at = len(out) * part // 17
        out[at:at + len(mark)] = mark
    out += ("fixed at level %s\n" % tag).encode()
    return bytes(out)


def write_file(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def build_package(bin_dir, root, number=PACKAGE, out="pkg", level="l1"):
    """The base and new levels of every module, and the package NUMBER from
    them in ROOT/OUT; its new levels are kept in ROOT/LEVEL."""
    with open(os.path.join(bin_dir, "qrbdiff"), "rb") as f:
        material = f.read()
    for directory in ("ga", level):
        os.makedirs(os.path.join(root, directory), exist_ok=True)
    lines = ["package %d" % number]
    for i, (name, directory, how) in enumerate(MODULES):
        start = 4096 + i * 50000
        base = material[start:start + 20000 + i * 3000]
        write_file(os.path.join(root, "ga", name), base)
        write_file(os.path.join(root, level, name), next_level(base, str(number)))
        qrb_dir = "\\" + directory.replace("/", "\\")
        change = "patch=%s.PAT" % name.split(".")[0] if how == "patch" else "replace"
        lines.append("module %s dir=%s base=ga/%s new=%s/%s %s" % (name, qrb_dir, name, level, name, change))
    description = os.path.join(root, "%s.txt" % out)
    write_file(description, "\n".join(lines) + "\n")
    subprocess.run([os.path.join(bin_dir, "qrbpack"), description, os.path.join(root, out)],
                   cwd=root, check=True, stdout=subprocess.DEVNULL)


def make_host(bin_dir, root, name):
    host = os.path.join(root, "hosts", name)
    c = os.path.join(host, "c")
    for directory in ("QRB/DLL", "QRB/BIN", "QRB/INSTALL"):
        os.makedirs(os.path.join(c, directory), exist_ok=True)
    os.makedirs(os.path.join(host, "d"), exist_ok=True)
    shutil.copyfile(os.path.join(bin_dir, "atrkit"), os.path.join(c, "QRB", "ATRKIT.EXE"))
    os.chmod(os.path.join(c, "QRB", "ATRKIT.EXE"), 0o755)
    for module, directory, _ in MODULES:
        shutil.copyfile(os.path.join(root, "ga", module), os.path.join(c, directory, module))
    drives = os.path.join(host, "drives")
    with open(drives, "w") as table:
        table.write("# drive  host directory  options\n")
        table.write("C:       c               fixed\n")
        table.write("D:       d               fixed\n")
        table.write('E:       "%s"  fixed\n' % os.path.join(root, "pkg"))
    return drives


def make_fleet(bin_dir, root, count):
    root = os.path.abspath(root)
    os.makedirs(root, exist_ok=True)
    build_package(bin_dir, root)
    names = ["h%03d" % (i + 1) for i in range(count)]
    with open(os.path.join(root, "inventory.ini"), "w") as inventory:
        inventory.write("[qrb_systems]\n")
        for name in names:
            drives = make_host(bin_dir, root, name)
            inventory.write("%s qrb_drives=%s\n" % (name, drives))
        inventory.write("\n[qrb_systems:vars]\n")
        inventory.write("ansible_connection=local\n")
        inventory.write("ansible_python_interpreter=/usr/bin/python3\n")
        inventory.write("qrb_package=E:\n")
        inventory.write("qrb_target=C:\n")
        inventory.write("qrb_archive=D:\n")
        inventory.write("qrb_pak_num=%d\n" % PACKAGE)
        inventory.write("qrbadm_path=%s\n" % os.path.join(os.path.abspath(bin_dir), "qrbadm"))
    return names


def package_from_controller(root, names):
    """Gives every host an E: of its own that does not exist yet, and the
    inventory qrb_package_src (the shared package) with qrb_package_dir, so
    that the rollout sends the package to each host first."""
    root = os.path.abspath(root)
    path = os.path.join(root, "inventory.ini")
    with open(path) as f:
        lines = f.read().splitlines()
    with open(path, "w") as out:
        for line in lines:
            host = line.split(" ")[0]
            if host in names:
                copy = os.path.join(root, "hosts", host, "fix")
                drives = os.path.join(root, "hosts", host, "drives")
                with open(drives) as t:
                    table = t.read().replace(os.path.join(root, "pkg"), copy)
                with open(drives, "w") as t:
                    t.write(table)
                line += " qrb_package_dir=%s" % copy
            out.write(line + "\n")
        out.write("qrb_package_src=%s\n" % os.path.join(root, "pkg"))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: fleet.py BIN ROOT HOSTS")
    make_fleet(os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3]))
