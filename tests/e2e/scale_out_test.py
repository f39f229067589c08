#!/usr/bin/env python3
"""Two morvane-server instances behind HAProxy on one PostgreSQL, end to end, with the
recipe's own files (deploy/scale-out/, docs/scale-out.md) filled in with this test's
ports and folders, everything on loopback over plain HTTP:

- a throwaway PostgreSQL cluster (initdb in a temporary folder, run as `nobody` when the
  test runs as root, on a socket in that folder only), removed at the end;
- instance A and instance B, each with its own data folder, and HAProxy checking their
  /healthz;
- a staff member signs in on A;
- 8 clients send 300 uploads through HAProxy, each a file of its own under a computer
  name of its own; once 100 are acknowledged, A is killed (SIGKILL);
- HAProxy takes A out, and only the uploads under way on A at that moment may fail;
- through B: every acknowledged upload is stored exactly once, its file's SHA-256 on its
  page and its content as sent; no upload is stored twice;
- the session made on A is signed in on B.

usage: scale_out_test.py MORVANE_SERVER [HAPROXY]
Exit code 0 when everything holds, 1 otherwise, each failure explained; 77 (skipped)
without haproxy or PostgreSQL."""

import hashlib
import http.client
import json
import os
import pathlib
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from main_job_test import Browser, Problems, form_token  # noqa: E402
from scale_out_setup import WAIT, Cluster, Instance, Proxy, wait_for  # noqa: E402

SKIPPED = 77
UPLOADS = 300
CLIENTS = 8
KILL_AFTER = 100  # acknowledged uploads before instance A is killed
PASSWORD = "scale-out staff " + os.urandom(6).hex()


def upload(port, number, content):
    """One upload through HAProxy: a file of its own under a computer name of its own;
    the answer's status (0 when the connection failed)."""
    boundary = "scale-out-" + os.urandom(8).hex()
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"files[]\"; "
            f"filename=\"scale-{number:03}.log\"\r\nContent-Type: application/octet-stream"
            f"\r\n\r\n").encode() + content + f"\r\n--{boundary}--\r\n".encode()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection.request("POST", "/morvane/logfilesubmitter.php", body=body, headers={
            "Content-Type": f"multipart/form-data; boundary={boundary}",
            "User-Agent": f"Morvane;1.0.0.0;{computer(number)};2026-01-01 12:00:00"})
        answer = connection.getresponse()
        answer.read()
        return answer.status
    except (OSError, http.client.HTTPException):
        return 0
    finally:
        connection.close()


def computer(number):
    return f"SCALE-{number:03}"


class Load:
    """300 uploads from 8 clients; A is killed once 100 are acknowledged."""

    def __init__(self, port):
        generator = random.Random(20260101)
        self.port = port
        self.contents = {n: generator.randbytes(generator.randint(1, 64 * 1024))
                         for n in range(UPLOADS)}
        self.statuses = {}
        self.acknowledged_before_kill = None
        self.lock = threading.Lock()
        self.enough = threading.Event()
        self.next = 0
        self.running = set()

    def client(self):
        while True:
            with self.lock:
                if self.next == UPLOADS:
                    return
                number = self.next
                self.next += 1
                self.running.add(number)
            status = upload(self.port, number, self.contents[number])
            with self.lock:
                self.statuses[number] = status
                self.running.discard(number)
                if sum(200 <= s < 300 for s in self.statuses.values()) >= KILL_AFTER:
                    self.enough.set()

    def acknowledged(self):
        return sorted(n for n, s in self.statuses.items() if 200 <= s < 300)


def sign_in(problems, browser):
    status, _, page = browser.get("/staff/login")
    status, _, _ = browser.post("/staff/login", {"csrf": form_token(page), "password": PASSWORD})
    return problems.check(status == 303 and "mv_staff" in browser.cookies,
                          f"signing in on instance A answered {status}")


def stored_reports(browser):
    """Every report as the staff API of `browser`'s instance lists it."""
    reports = {}
    total = None
    for page in range(UPLOADS):
        status, _, body = browser.get(f"/staff/api/reports?period=all&sort=received&page={page}")
        if status != 200:
            raise RuntimeError(f"the report list answered {status}: {body[:200]!r}")
        listed = json.loads(body)
        total = listed["total"]
        for r in listed["reports"]:
            reports[r["report"]] = r
        if len(reports) >= total or not listed["reports"]:
            break
    if len(reports) != total:
        raise RuntimeError(f"the report list gave {len(reports)} reports of {total}")
    return list(reports.values())


def check_stored(problems, browser, load):
    """Each stored report's page names its upload's file; every acknowledged upload has
    exactly one report, whose page shows the SHA-256 of what was sent and whose file is
    what was sent. Returns the number of reports."""
    by_upload, pages = {}, {}
    reports = stored_reports(browser)
    for r in reports:
        status, _, page = browser.get(f"/staff/reports/{r['report']}")
        names = re.findall(rb"scale-(\d{3})\.log", page)
        if problems.check(status == 200 and names, f"report {r['report']} answered {status} "
                          "without the name of an upload's file"):
            by_upload.setdefault(int(names[0]), []).append(r["report"])
            pages[r["report"]] = page
    twice = {n: ids for n, ids in by_upload.items() if len(ids) > 1}
    problems.check(not twice, f"uploads stored more than once (upload: reports): {twice}")
    for number in load.acknowledged():
        ids = by_upload.get(number, [])
        if not problems.check(len(ids) == 1, f"acknowledged upload {number} is stored "
                              f"{len(ids)} times"):
            continue
        sha = hashlib.sha256(load.contents[number]).hexdigest()
        problems.check(sha.encode() in pages[ids[0]],
                       f"the page of report {ids[0]} (upload {number}) lacks its SHA-256 {sha}")
        status, _, content = browser.get(f"/staff/reports/{ids[0]}/files/0")
        problems.check(status == 200 and content == load.contents[number],
                       f"the file of report {ids[0]} (upload {number}) answered {status} "
                       f"with {len(content)} bytes, SHA-256 {hashlib.sha256(content).hexdigest()}"
                       f", not the {len(load.contents[number])} bytes sent ({sha})")
    return len(reports)


def run(problems, program, haproxy, work, cluster):
    done = subprocess.run([str(program), "--hash-password"], input=PASSWORD + "\n",
                          capture_output=True, text=True, timeout=WAIT, check=True)
    secret = work / "db-password"
    # The throwaway cluster trusts its socket; the file stands in for the real password.
    secret.write_text("unused-with-trust\n", encoding="utf-8")
    secret.chmod(0o600)
    shared = {"DATABASE": cluster.url(), "PASSWORD_FILE": str(secret),
              "STAFF_PASSWORD_HASH": done.stdout.strip(), "PUBLIC_URL": "https://support.example"}
    started = []
    try:
        # One after the other, so the first makes the tables.
        for name in ("a", "b"):
            key = name.upper()
            started.append(Instance(program, work, name, {
                **shared, f"LISTEN_{key}": "127.0.0.1:0", f"DATA_{key}": str(work / name)}))
        a, b = started
        proxy = Proxy(haproxy, work, a, b)
        started.append(proxy)
        staff = Browser(f"http://{a.address}/")
        if not sign_in(problems, staff):
            return

        load = Load(proxy.port)
        clients = [threading.Thread(target=load.client) for _ in range(CLIENTS)]
        for c in clients:
            c.start()
        killed = load.enough.wait(timeout=200)
        if killed:
            # Under the lock, so no upload starts or ends meanwhile: those under way now
            # are the ones A may have been serving; every later one starts with A gone.
            with load.lock:
                a.process.send_signal(signal.SIGKILL)
                a.process.wait()
                load.acknowledged_before_kill = len(load.acknowledged())
                in_flight = set(load.running)
        for c in clients:
            c.join(timeout=200)
        if not problems.check(killed, f"only {len(load.acknowledged())} uploads were "
                              f"acknowledged; statuses {sorted(load.statuses.items())[:20]}"):
            return
        problems.check(not any(c.is_alive() for c in clients),
                       "an upload client still ran after 200 s")
        problems.check(load.next == UPLOADS and load.acknowledged_before_kill < UPLOADS,
                       "instance A was killed after the last upload had started")
        wait_for("HAProxy to take instance A out",
                 lambda: proxy.states().get("a") in ("DOWN", "MAINT"))
        problems.check(proxy.states().get("b") == "UP", f"HAProxy shows {proxy.states()}")
        failed = {n: s for n, s in load.statuses.items() if not 200 <= s < 300}
        # Only an upload under way when A died may fail (at most one per client): HAProxy
        # sends every later one to B.
        later = {n: s for n, s in failed.items() if n not in in_flight}
        problems.check(not later, f"uploads started after instance A was killed failed "
                       f"(upload: status): {later}")

        status, _, _ = Browser(f"http://{b.address}/").get("/staff/api/reports")
        problems.check(status == 303, f"instance B's API without a session answered {status}")
        other = Browser(f"http://{b.address}/")
        other.cookies = dict(staff.cookies)
        status, _, _ = other.get("/staff/api/reports")
        problems.check(status == 200,
                       f"the session made on instance A answered {status} on instance B")
        stored = check_stored(problems, other, load)
        print(f"scale-out: {len(load.acknowledged())} of {UPLOADS} uploads acknowledged, "
              f"{load.acknowledged_before_kill} before instance A was killed with "
              f"{len(in_flight)} under way; {len(failed)} failed; {stored} reports stored")
    finally:
        for process in reversed(started):
            process.stop()


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    program = pathlib.Path(sys.argv[1]).resolve()
    haproxy = sys.argv[2] if len(sys.argv) > 2 else shutil.which("haproxy") or "/usr/sbin/haproxy"
    if not os.path.exists(haproxy):
        print("scale-out: skipped, haproxy is not installed (scripts/install-deps.sh)")
        return SKIPPED
    try:
        cluster = Cluster()
    except FileNotFoundError as e:
        print(f"scale-out: skipped, {e}")
        return SKIPPED
    work = pathlib.Path(tempfile.mkdtemp(prefix="mv-scale-out-"))
    problems = Problems()
    try:
        run(problems, program, haproxy, work, cluster)
    except Exception as e:  # a step that could not be taken, with its reason
        problems.append(f"{type(e).__name__}: {e}")
    finally:
        if problems:
            for log in sorted(work.glob("*.log")):
                print(f"--- {log.name} (last lines)")
                print("\n".join(log.read_text(errors="replace").splitlines()[-30:]))
        cluster.remove()
        shutil.rmtree(work, ignore_errors=True)
    for p in problems[:40]:
        print("FAIL:", p)
    if len(problems) > 40:
        print(f"FAIL: and {len(problems) - 40} more")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
