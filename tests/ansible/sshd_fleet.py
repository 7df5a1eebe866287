#!/usr/bin/python3
"""A fleet of local QRB systems reached over real ssh: one sshd per host,
listening on 127.0.0.1 only, each with its own configuration and host key,
started and stopped by the caller.

    sshd_fleet.py BIN ROOT HOSTS [--package-from-controller]
        builds the fleet, starts the daemons, writes ROOT/inventory.ini and
        ROOT/ansible.env, says "ready" and waits; it stops the daemons when
        it gets SIGTERM or SIGINT (for bench/ansible_ssh.sh). With
        --package-from-controller the rollout sends the package to every
        host (fleet.package_from_controller).
"""

import getpass
import os
import signal
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import fleet  # noqa: E402

SSHD = "/usr/sbin/sshd"
# How long a daemon may take to answer on its port after it starts.
START_SECONDS = 20


def why_not():
    """'' when sshd can run here, else why not."""
    for program in (SSHD, "/usr/bin/ssh", "/usr/bin/ssh-keygen"):
        if not os.access(program, os.X_OK):
            return "%s is missing (bash scripts/install-deps.sh ansible)" % program
    if os.geteuid() == 0 and not os.path.isdir("/run/sshd"):
        try:
            os.makedirs("/run/sshd", 0o755)
        except OSError as e:
            return "sshd's privilege separation directory /run/sshd cannot be made: %s" % e
    return ""


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def keygen(path):
    subprocess.run(["/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", path],
                   check=True, stdout=subprocess.DEVNULL)


class SshFleet(object):
    """The hosts of fleet.make_fleet, each behind its own sshd."""

    def __init__(self, bin_dir, root, count):
        self.root = os.path.abspath(root)
        self.names = fleet.make_fleet(bin_dir, self.root, count)
        self.ssh = os.path.join(self.root, "ssh")
        os.makedirs(os.path.join(self.ssh, "cp"))
        self.client_key = os.path.join(self.ssh, "client_key")
        keygen(self.client_key)
        with open(self.client_key + ".pub") as f, open(os.path.join(self.ssh, "authorized_keys"), "w") as out:
            out.write(f.read())
        self.daemons = {}
        self.ports = {}
        self.user = getpass.getuser()

    def config(self, name, port):
        directory = os.path.join(self.ssh, name)
        os.makedirs(directory)
        keygen(os.path.join(directory, "host_key"))
        path = os.path.join(directory, "sshd_config")
        with open(path, "w") as f:
            f.write("\n".join([
                "Port %d" % port,
                "ListenAddress 127.0.0.1",
                "HostKey %s/host_key" % directory,
                "PidFile %s/sshd.pid" % directory,
                "AuthorizedKeysFile %s/authorized_keys" % self.ssh,
                "PermitRootLogin prohibit-password",
                "PasswordAuthentication no",
                "KbdInteractiveAuthentication no",
                "UsePAM no",
                "StrictModes no",
                "PrintMotd no",
                "PrintLastLog no",
                "MaxStartups 200",
                "MaxSessions 100",
                "LogLevel ERROR",
                "Subsystem sftp internal-sftp",
            ]) + "\n")
        return path, os.path.join(directory, "log")

    def start(self):
        for name in self.names:
            port = free_port()
            config, log = self.config(name, port)
            self.daemons[name] = subprocess.Popen([SSHD, "-D", "-f", config, "-E", log],
                                                  stdin=subprocess.DEVNULL)
            self.ports[name] = port
        deadline = time.monotonic() + START_SECONDS
        for name in self.names:
            while True:
                if self.daemons[name].poll() is not None:
                    raise RuntimeError("sshd of %s ended at once: %s" % (name, self.log(name)))
                try:
                    socket.create_connection(("127.0.0.1", self.ports[name]), 1).close()
                    break
                except OSError:
                    if time.monotonic() > deadline:
                        raise RuntimeError("sshd of %s does not answer on port %d"
                                           % (name, self.ports[name]))
                    time.sleep(0.05)
        self.write_inventory()

    def log(self, name):
        try:
            with open(os.path.join(self.ssh, name, "log")) as f:
                return f.read().strip()
        except OSError:
            return ""

    def sessions(self, name):
        """The pids of the sshd processes that serve connections of NAME."""
        daemon = self.daemons[name].pid
        found = []
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    with open("/proc/%s/stat" % pid) as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                except OSError:
                    continue
                if int(fields[1]) == daemon:
                    found.append(int(pid))
        return found

    def stop(self):
        for name, daemon in self.daemons.items():
            for pid in self.sessions(name):
                try:
                    os.kill(pid, signal.SIGTERM)
                except OSError:
                    pass
            daemon.terminate()
        for daemon in self.daemons.values():
            try:
                daemon.wait(10)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()
        self.daemons = {}

    def write_inventory(self):
        """fleet.py's inventory, with every host behind its own sshd."""
        path = os.path.join(self.root, "inventory.ini")
        with open(path) as f:
            lines = f.read().splitlines()
        with open(path, "w") as f:
            for line in lines:
                host = line.split(" ")[0]
                if host in self.ports:
                    line = "%s ansible_host=127.0.0.1 ansible_port=%d%s" % (
                        host, self.ports[host], line[len(host):])
                if line == "ansible_connection=local":
                    line = "\n".join([
                        "ansible_connection=ssh",
                        "ansible_user=%s" % self.user,
                        "ansible_ssh_private_key_file=%s" % self.client_key,
                        "ansible_ssh_common_args='-o UserKnownHostsFile=%s/known_hosts "
                        "-o StrictHostKeyChecking=no -o ConnectTimeout=10'" % self.ssh])
                f.write(line + "\n")

    def environment(self):
        """What ansible-playbook needs beside the inventory."""
        return {"ANSIBLE_SSH_CONTROL_PATH_DIR": os.path.join(self.ssh, "cp"),
                "ANSIBLE_HOST_KEY_CHECKING": "False"}


if __name__ == "__main__":
    if len(sys.argv) not in (4, 5) or sys.argv[4:] not in ([], ["--package-from-controller"]):
        sys.exit("usage: sshd_fleet.py BIN ROOT HOSTS [--package-from-controller]")
    reason = why_not()
    if reason:
        sys.exit("sshd cannot run here: %s" % reason)
    ssh_fleet = SshFleet(os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3]))
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
    signal.signal(signal.SIGINT, lambda *_: stopping.append(1))
    try:
        ssh_fleet.start()
        if sys.argv[4:]:
            fleet.package_from_controller(ssh_fleet.root, ssh_fleet.names)
        with open(os.path.join(ssh_fleet.root, "ansible.env"), "w") as env:
            for key, value in ssh_fleet.environment().items():
                env.write("export %s=%s\n" % (key, value))
        print("ready", flush=True)
        while not stopping:
            time.sleep(0.2)
    finally:
        ssh_fleet.stop()
