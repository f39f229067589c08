#!/usr/bin/env python3
"""Upload throughput of three ways to run morvane-server, in one run, everything on
loopback over plain HTTP, with the recipe's files of deploy/scale-out/ (as
tests/e2e/scale_out_test.py starts them):

  a  one instance on its SQLite database and files (the default store);
  b  one instance on PostgreSQL;
  c  two instances on one PostgreSQL database, behind HAProxy (haproxy.cfg of the recipe).

One throwaway PostgreSQL cluster (initdb in a temporary folder, as `nobody` when run as
root, on a socket in that folder, fsync on as in production) holds one database for b
and another for c, so each setup's store grows by the same amount each round. All
processes stay up for the whole run; the same load client (server_load upload) sends
CLIENTS uploads of BYTES bytes to each setup in turn, ROUNDS rounds, the order turned
by one each round; its time runs from the first connection to the last answer (making
the bodies is not timed). Prints each round, the medians, the throughput ratios b/a and
c/a, the CPU time per MiB (user + system, from /proc, over that setup's rounds) of the
morvane-server processes, of PostgreSQL (its main process, its backends and its helper
processes) and of HAProxy, how long the threads of each setup's processes waited for a
CPU (from their schedstat, summed over the threads), and the load average before and
after.

usage: bench/scale_out_bench.py BUILD_DIR [ROUNDS] [CLIENTS] [BYTES]
BUILD_DIR is a native build with morvane_server and server_load built. Everything it
starts is stopped and every folder it makes removed at the end, also on Ctrl-C."""

import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))
sys.dont_write_bytecode = True  # no __pycache__ left in the source tree

from scale_out_setup import WAIT, Cluster, Instance, Proxy  # noqa: E402

SETUPS = {"a": "1 instance, SQLite", "b": "1 instance, PostgreSQL",
          "c": "2 instances, PostgreSQL, HAProxy"}
HZ = os.sysconf("SC_CLK_TCK")
# Settings of the recipe's instance files that a SQLite instance leaves out.
DATABASE_SETTINGS = ("database", "database-password-file")


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name (state first)."""
    text = pathlib.Path(f"/proc/{pid}/stat").read_text()
    return text[text.rindex(")") + 2:].split()


def cpu_ticks(pid):
    """User + system ticks of a process, all its threads."""
    try:
        fields = stat_fields(pid)
    except (OSError, ValueError):
        return 0
    return int(fields[11]) + int(fields[12])


def children(pid):
    """The processes whose parent is `pid`."""
    found = []
    for entry in pathlib.Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if stat_fields(entry.name)[1] == str(pid):
                    found.append(int(entry.name))
            except (OSError, ValueError, IndexError):
                pass
    return found


def cluster_ticks(postmaster):
    """User + system ticks of a PostgreSQL cluster: its main process, its children now
    running (backends, writer, checkpointer...) and the children it has reaped."""
    total = sum(int(f) for f in stat_fields(postmaster)[11:15])
    return total + sum(cpu_ticks(child) for child in children(postmaster))


def run_queue_wait(pids):
    """Seconds the threads of `pids` have spent runnable but waiting for a CPU, summed
    over the threads (/proc/PID/task/TID/schedstat, second field)."""
    total = 0
    for pid in pids:
        for task in pathlib.Path(f"/proc/{pid}/task").glob("*/schedstat"):
            try:
                total += int(task.read_text().split()[1])
            except (OSError, ValueError, IndexError):
                pass
    return total / 1e9


def load_average():
    return " ".join(pathlib.Path("/proc/loadavg").read_text().split()[:3])


class Setup:
    """One of the three ways, with the URL its uploads go to and what its CPU is."""

    def __init__(self, key, url, servers, cluster=None, proxy=None):
        self.key = key
        self.url = url
        self.servers = servers
        self.cluster = cluster
        self.proxy = proxy
        self.times = []
        self.ticks = {"morvane-server": 0, "PostgreSQL": 0, "HAProxy": 0}
        self.waited = 0.0

    def sample(self):
        pids = [s.process.pid for s in self.servers]
        ticks = {"morvane-server": sum(cpu_ticks(pid) for pid in pids)}
        ticks["PostgreSQL"] = 0
        if self.cluster:
            postmaster = self.cluster.postmaster()
            ticks["PostgreSQL"] = cluster_ticks(postmaster)
            pids += [postmaster, *children(postmaster)]
        ticks["HAProxy"] = 0
        if self.proxy:
            ticks["HAProxy"] = cpu_ticks(self.proxy.process.pid)
            pids.append(self.proxy.process.pid)
        return ticks, run_queue_wait(pids)

    def upload(self, load, clients, size, expected):
        before, waited = self.sample()
        done = subprocess.run([str(load), "upload", self.url, str(clients), str(size),
                               str(expected)], capture_output=True, text=True, timeout=900)
        after, waited_after = self.sample()
        self.waited += waited_after - waited
        for what in self.ticks:
            self.ticks[what] += after[what] - before[what]
        if done.returncode != 0:
            raise RuntimeError(f"setup {self.key}: server_load failed: "
                               f"{done.stdout}{done.stderr}")
        line = next(line for line in done.stdout.splitlines() if line.startswith("time:"))
        seconds = float(line.split()[1])
        self.times.append(seconds)
        return seconds


def start(program, haproxy, work, cluster, started):
    """Starts the three setups; every process started is added to `started`."""
    password = "bench " + os.urandom(6).hex()
    done = subprocess.run([str(program), "--hash-password"], input=password + "\n",
                          capture_output=True, text=True, timeout=WAIT, check=True)
    secret = work / "db-password"
    # The throwaway cluster trusts its socket; the file stands in for the real password.
    secret.write_text("unused-with-trust\n", encoding="utf-8")
    secret.chmod(0o600)
    shared = {"PASSWORD_FILE": str(secret), "STAFF_PASSWORD_HASH": done.stdout.strip(),
              "PUBLIC_URL": "https://support.example"}

    def instance(name, recipe, database):
        key = recipe.upper()
        values = {**shared, "DATABASE": cluster.url(database) if database else "unused",
                  f"LISTEN_{key}": "127.0.0.1:0", f"DATA_{key}": str(work / name)}
        server = Instance(program, work, name, values, recipe,
                          () if database else DATABASE_SETTINGS)
        started.append(server)
        return server

    def url(address):
        return f"http://{address}/morvane/logfilesubmitter.php"

    alone = instance("sqlite", "a", None)
    setups = [Setup("a", url(alone.address), [alone])]
    alone = instance("postgresql", "a", "morvane")
    setups.append(Setup("b", url(alone.address), [alone], cluster))
    cluster.create_database("morvane_pair")
    # One after the other, so the first makes the tables.
    a = instance("a", "a", "morvane_pair")
    b = instance("b", "b", "morvane_pair")
    proxy = Proxy(haproxy, work, a, b)
    started.append(proxy)
    setups.append(Setup("c", url(f"127.0.0.1:{proxy.port}"), [a, b], cluster, proxy))
    return setups


def report(setups, rounds, clients, size, load_before):
    a, b, c = setups
    median = {s.key: statistics.median(s.times) for s in setups}
    for s in setups:
        print(f"median {s.key} ({SETUPS[s.key]}): {median[s.key]:.2f} s, "
              f"{clients / median[s.key]:.0f} uploads/s")
    for s in (b, c):
        per_round = [x / y for x, y in zip(a.times, s.times)]
        print(f"throughput ratio {s.key}/a: {median['a'] / median[s.key]:.2f}x "
              f"(per round {min(per_round):.2f}-{max(per_round):.2f}x)")
    mib = rounds * clients * size / (1 << 20)
    for s in setups:
        shown = {"morvane-server": True, "PostgreSQL": s.cluster, "HAProxy": s.proxy}
        parts = [f"{what} {1000 * ticks / HZ / mib:.2f} ms" for what, ticks in s.ticks.items()
                 if shown[what]]
        total = sum(s.ticks.values())
        print(f"CPU per MiB, {s.key}: {', '.join(parts)}; together "
              f"{1000 * total / HZ / mib:.2f} ms ({total / HZ:.2f} s for {mib:.0f} MiB)")
    for s in setups:
        print(f"waiting for a CPU, {s.key}: {s.waited / rounds:.2f} s a round, summed over the "
              f"threads of its processes (their CPU: {sum(s.ticks.values()) / HZ / rounds:.2f} s)")
    print(f"load average: {load_before} before, {load_average()} after")


def run(setups, load, work, rounds, clients, size):
    load_before = load_average()
    print(f"== {clients} uploads of {size} bytes, {rounds} rounds, the setups in turn: "
          + "; ".join(f"{k}: {v}" for k, v in SETUPS.items()))
    for r in range(rounds):
        turn = setups[r % 3:] + setups[:r % 3]
        load_now = load_average().split()[0]
        times = {s.key: s.upload(load, clients, size, work / "expected") for s in turn}
        print(f"round {r + 1} (load {load_now}): "
              + ", ".join(f"{k} {t:.2f} s" for k, t in times.items()), flush=True)
    report(setups, rounds, clients, size, load_before)


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    build = pathlib.Path(sys.argv[1]).resolve()
    given = sys.argv[2:5]
    rounds, clients, size = (int(x) for x in given + ["5", "200", "1048576"][len(given):])
    program, load = build / "server" / "morvane-server", build / "server" / "server_load"
    haproxy = shutil.which("haproxy") or "/usr/sbin/haproxy"
    for needed in (program, load, pathlib.Path(haproxy)):
        if not needed.exists():
            print(f"{needed} is missing (build it, or scripts/install-deps.sh)", file=sys.stderr)
            return 1
    # A stop asked for by SIGTERM or SIGHUP runs the clean-up as Ctrl-C does.
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda n, _: sys.exit(128 + n))

    work = pathlib.Path(tempfile.mkdtemp(prefix="mv-scale-bench-"))
    cluster = None
    started = []
    try:
        cluster = Cluster(fsync=True)
        setups = start(program, haproxy, work, cluster, started)
        run(setups, load, work, rounds, clients, size)
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
        return 130
    except Exception:
        for log in sorted(work.glob("*.log")):
            print(f"--- {log.name} (last lines)", file=sys.stderr)
            print("\n".join(log.read_text(errors="replace").splitlines()[-20:]),
                  file=sys.stderr)
        raise
    finally:
        # A second Ctrl-C must not cut the clean-up short.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        for process in reversed(started):
            process.stop()
        if cluster is not None:
            cluster.remove()
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
