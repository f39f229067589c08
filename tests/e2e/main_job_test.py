#!/usr/bin/env python3
"""The main job end to end, with programs already built: scripts/run.sh starts the
support server on loopback with HTTPS, the native morvane analyses the simulated laptop
and sends a report from the Mail page, and the server stops. Checks that the report is
stored whole (the address, description, diagnose document and log files with the sizes
and SHA-256 of its database row), that the row holds the sender, description, version
and computer, and that nothing is left listening.

usage: main_job_test.py BUILD_DIR   (the folder holding morvane and server/morvane-server)
Exit code 0 when everything holds, 1 otherwise; each failure is explained."""

import hashlib
import json
import os
import pathlib
import re
import socket
import sqlite3
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
SENDER = "student@example.nl"
DESCRIPTION_LINES = ["The WiFi drops during the exam.", "It happened twice today."]
COMPUTER = "LAPTOP-7QK2M4"  # the default simulated laptop
PARTS = (".address", ".body", ".json", ".log")


class Problems(list):
    def check(self, ok, what):
        if not ok:
            self.append(what)
        return ok


def build_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"set\(MORVANE_VERSION ([0-9.]+)\)", text).group(1)


def run_main_job(build, work):
    env = dict(os.environ, MORVANE_PROGRAMS=str(build), MORVANE_WORK=str(work))
    env.pop("MORVANE_STAFF_PASSWORD", None)
    return subprocess.run([str(ROOT / "scripts" / "run.sh")], env=env, capture_output=True,
                          timeout=120)


def check_output(problems, out, code):
    problems.check(code == 0, f"run.sh ended with {code}")
    lines = out.splitlines()
    # Send is pressed on the Mail page, and the report counts as sent.
    mail = next((n for n, line in enumerate(lines) if line == "page tabMail"), None)
    problems.check(mail is not None, "Morvane never reached the Mail page")
    problems.check(mail is not None and any(line.startswith("page ") and line != "page tabMail"
                                            for line in lines[mail + 1:]),
                   "Morvane stayed on the Mail page after Send")
    problems.check(not any(line.startswith("dialog error") for line in lines),
                   "Morvane showed an error")
    listening = re.search(r"listening on https://127\.0\.0\.1:(\d+)/", out)
    if problems.check(listening is not None, "no 'listening on' line in the output"):
        port = int(listening.group(1))
        problems.check(f"https://127.0.0.1:{port}/staff/reports/1" in out,
                       "the staff page's address is not shown")
        with socket.socket() as s:
            s.settimeout(2)
            problems.check(s.connect_ex(("127.0.0.1", port)) != 0,
                           f"something still listens on port {port} after the run")


def check_stored_report(problems, data):
    db = sqlite3.connect(f"file:{data / 'morvane.sqlite'}?mode=ro", uri=True)
    db.row_factory = sqlite3.Row
    reports = db.execute("SELECT * FROM reports").fetchall()
    if not problems.check(len(reports) == 1, f"{len(reports)} reports stored, expected 1"):
        return
    row = reports[0]
    expected = {"channel": "morvane", "client_address": "127.0.0.1",
                "program_version": build_version(), "computer_name": COMPUTER,
                "sender": SENDER}
    for column, value in expected.items():
        problems.check(row[column] == value, f"{column} is {row[column]!r}, expected {value!r}")
    problems.check(row["description"].replace("\r\n", "\n").rstrip("\n") ==
                   "\n".join(DESCRIPTION_LINES),
                   f"description is {row['description']!r}")
    problems.check(row["user_agent"].startswith(f"Brevold;{build_version()};{COMPUTER};"),
                   f"user agent is {row['user_agent']!r}")

    folder = data / "reports" / row["folder"]
    files = db.execute("SELECT name, size, sha256 FROM report_files WHERE report_id = ? "
                       "ORDER BY position", (row["id"],)).fetchall()
    names = [f["name"] for f in files]
    problems.check(sorted(p.name for p in folder.iterdir()) == sorted(names),
                   f"the folder holds {sorted(p.name for p in folder.iterdir())}, "
                   f"the row names {names}")
    for f in files:
        content = (folder / f["name"]).read_bytes()
        problems.check(len(content) == f["size"] and
                       hashlib.sha256(content).hexdigest() == f["sha256"],
                       f"{f['name']}: size or SHA-256 differ from its row")
    by_part = {}
    for part in PARTS:
        match = [n for n in names if n.lower().endswith(part)]
        if problems.check(len(match) == 1, f"{len(match)} files ending in {part}: {names}"):
            by_part[part] = (folder / match[0]).read_bytes()
    if ".address" in by_part:
        problems.check(by_part[".address"] == SENDER.encode(),
                       f".address holds {by_part['.address']!r}")
    if ".body" in by_part:
        problems.check(by_part[".body"].decode("cp1252").split("\r\n")[:2] == DESCRIPTION_LINES,
                       f".body holds {by_part['.body']!r}")
    if ".json" in by_part:
        try:
            document = json.loads(by_part[".json"].decode("utf-8"))
            problems.check(document.get("ComputerName") == COMPUTER,
                           f"the diagnose document names {document.get('ComputerName')!r}")
        except ValueError as e:
            problems.append(f"the diagnose document is no JSON: {e}")
    if ".log" in by_part:
        problems.check(b"Finished, only" in by_part[".log"],
                       "the log does not hold the finished diagnose run")
    problems.check(not any((data / "incoming").iterdir()), "an upload was left in incoming/")


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    problems = Problems()
    with tempfile.TemporaryDirectory(prefix="mv-main-job-") as temp:
        work = pathlib.Path(temp) / "job"
        done = run_main_job(build, work)
        out = done.stdout.decode("utf-8", "replace")
        check_output(problems, out, done.returncode)
        if (work / "data" / "morvane.sqlite").exists():
            check_stored_report(problems, work / "data")
        else:
            problems.append("the server kept no database")
        if problems:
            print("FAILED main job")
            for p in problems:
                print("  " + p)
            print("output:\n" + out + "\nstderr:\n" + done.stderr.decode("utf-8", "replace"))
            return 1
    print("ok     main job")
    return 0


if __name__ == "__main__":
    sys.exit(main())
