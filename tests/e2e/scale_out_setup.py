"""What the scale-out end-to-end test (tests/e2e/scale_out_test.py) and the scale-out
benchmark (bench/scale_out_bench.py) both start, from the recipe's own files
(deploy/scale-out/): a throwaway PostgreSQL cluster in a temporary folder, morvane-server
instances on loopback, and HAProxy in front of two of them."""

import os
import pathlib
import pwd
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.path.insert(0, str(ROOT / "tests" / "scenarios"))

from main_job_test import end_process  # noqa: E402
from run_scenarios import closed_port  # noqa: E402

RECIPE = ROOT / "deploy" / "scale-out"
CLUSTER_USER = "nobody"
WAIT = 60  # seconds any one wait may take before giving up, with the reason


def fill(template, values):
    """The recipe file `template` with its @NAME@ placeholders filled; each must be."""
    text = (RECIPE / template).read_text(encoding="utf-8")
    for name, value in values.items():
        text = text.replace(f"@{name}@", value)
    left = re.findall(r"@[A-Z_]+@", text)
    if left:
        raise RuntimeError(f"{template}: placeholders left unfilled: {left}")
    return text


def wait_for(what, check, seconds=WAIT):
    """Polls `check` until it gives a true value, at most `seconds`; raises naming `what`."""
    deadline = time.monotonic() + seconds
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RuntimeError(f"gave up after {seconds} s waiting for {what}")
        time.sleep(0.1)


class Cluster:
    """A throwaway PostgreSQL cluster on a socket in a temporary folder, with a role
    `morvane` that owns the database `morvane` and is no superuser. It runs as `nobody`
    when this process runs as root. Without `fsync` (the test's default) it never
    flushes to the disk."""

    def __init__(self, fsync=False):
        versions = sorted(pathlib.Path("/usr/lib/postgresql").glob("*/bin/initdb"))
        if not versions:
            raise FileNotFoundError("PostgreSQL is not installed (scripts/install-deps.sh)")
        self.bin = versions[-1].parent
        self.folder = pathlib.Path(tempfile.mkdtemp(prefix="mv-pg-"))
        self.running = False
        if os.geteuid() == 0:
            user = pwd.getpwnam(CLUSTER_USER)
            os.chown(self.folder, user.pw_uid, user.pw_gid)
        try:
            self.run("initdb", "-D", self.data(), "-U", "postgres", "--auth=trust",
                     "--encoding=UTF8", "--locale=C", "--no-sync")
            options = f"-k {self.folder} -c listen_addresses=''"
            if not fsync:
                options += " -c fsync=off"
            self.run("pg_ctl", "-D", self.data(), "-l", str(self.folder / "server.log"), "-o",
                     options, "-w", "start")
            self.running = True
            self.run("psql", "-h", str(self.folder), "-U", "postgres", "-v", "ON_ERROR_STOP=1",
                     "-c", "CREATE ROLE morvane LOGIN")
            self.create_database("morvane")
        except BaseException:
            self.remove()
            raise

    def data(self):
        return str(self.folder / "data")

    def url(self, database="morvane"):
        return f"postgresql://morvane@/{database}?host={self.folder}"

    def create_database(self, name):
        """One more database owned by `morvane` (a name of letters and underscores)."""
        if not re.fullmatch(r"[a-z_]+", name):
            raise ValueError(f"not a database name for this cluster: {name!r}")
        self.run("psql", "-h", str(self.folder), "-U", "postgres", "-v", "ON_ERROR_STOP=1",
                 "-c", f"CREATE DATABASE {name} OWNER morvane")

    def postmaster(self):
        """The process ID of the cluster's main process (its backends are its children)."""
        return int((self.folder / "data" / "postmaster.pid").read_text().split()[0])

    def run(self, program, *args):
        command = [str(self.bin / program), *args]
        if os.geteuid() == 0:
            command = ["/usr/sbin/runuser", "-u", CLUSTER_USER, "--", *command]
        done = subprocess.run(command, cwd=self.folder, capture_output=True, text=True,
                              timeout=WAIT)
        if done.returncode != 0:
            raise RuntimeError(f"{program} failed: {done.stdout}{done.stderr}")

    def remove(self):
        """Stops the cluster (killed when pg_ctl cannot stop it) and removes its folder."""
        try:
            if self.running:
                try:
                    pid = self.postmaster()
                except (OSError, ValueError, IndexError):
                    pid = None
                try:
                    self.run("pg_ctl", "-D", self.data(), "-m", "immediate", "-w", "stop")
                except (RuntimeError, subprocess.TimeoutExpired):
                    if pid is not None:
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
                self.running = False
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)


class Instance:
    """One morvane-server from the recipe's settings file of instance `recipe` ("a" or
    "b", `name` unless given), on a free loopback port; the settings named in
    `leave_out` are left out of it."""

    def __init__(self, program, work, name, values, recipe=None, leave_out=()):
        self.name = name
        recipe = recipe or name
        text = fill(f"morvane-server-{recipe}.conf", values)
        lines = [line for line in text.splitlines()
                 if line.split("=", 1)[0].strip() not in leave_out]
        settings = work / f"morvane-server-{name}.conf"
        settings.write_text("\n".join(lines) + "\n", encoding="utf-8")
        settings.chmod(0o600)
        self.log = work / f"server-{name}.log"
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen([str(program), "--config", str(settings)],
                                            stdout=out, stderr=subprocess.STDOUT)

        def listening():
            if self.process.poll() is not None:
                raise RuntimeError(f"instance {name} ended with {self.process.returncode}: "
                                   + self.log_text())
            return re.search(r"listening on http://(127\.0\.0\.1:\d+)/", self.log_text())

        try:
            self.address = wait_for(f"instance {name} to listen", listening).group(1)
        except BaseException:
            self.stop()
            raise
        self.port = int(self.address.rsplit(":", 1)[1])

    def log_text(self):
        return self.log.read_text(encoding="utf-8", errors="replace")

    def stop(self):
        end_process(self.process, 30)


class Proxy:
    """HAProxy from the recipe's haproxy.cfg, in the foreground, with a stats socket."""

    def __init__(self, haproxy, work, a, b):
        self.stats = work / "haproxy.sock"
        self.log = work / "haproxy.log"
        # A port taken between closed_port and HAProxy's bind makes it fail at once: try
        # another.
        for _ in range(5):
            self.port = closed_port()
            config = work / "haproxy.cfg"
            config.write_text(fill("haproxy.cfg", {
                "FRONTEND": f"127.0.0.1:{self.port}", "INSTANCE_A": a.address,
                "INSTANCE_B": b.address, "STATS": str(self.stats)}), encoding="utf-8")
            check = subprocess.run([haproxy, "-c", "-f", str(config)], capture_output=True,
                                   text=True, timeout=WAIT)
            if check.returncode != 0:
                raise RuntimeError("haproxy.cfg is refused: " + check.stdout + check.stderr)
            with open(self.log, "wb") as out:
                self.process = subprocess.Popen([haproxy, "-db", "-f", str(config)],
                                                stdout=out, stderr=subprocess.STDOUT)
            try:
                wait_for("HAProxy to take both instances in",
                         lambda: self.process.poll() is not None or
                         self.states() == {"a": "UP", "b": "UP"})
            except BaseException:
                self.stop()
                raise
            if self.process.poll() is None:
                return
        raise RuntimeError("HAProxy did not start: " + self.log.read_text(errors="replace"))

    def states(self):
        """The servers' states as HAProxy's stats show them ({} when it does not answer)."""
        try:
            with socket.socket(socket.AF_UNIX) as s:
                s.settimeout(5)
                s.connect(str(self.stats))
                s.sendall(b"show stat\n")
                data = b""
                while chunk := s.recv(65536):
                    data += chunk
        except OSError:
            return {}
        states = {}
        for line in data.decode(errors="replace").splitlines():
            fields = line.split(",")
            if len(fields) > 17 and fields[0] == "morvane_servers" and fields[1] in ("a", "b"):
                states[fields[1]] = fields[17].split(" ")[0]
        return states

    def stop(self):
        end_process(self.process, 30)
