#!/usr/bin/env python3
"""A report handed in on a USB stick, end to end, with programs already built: the native
morvane on the default exam laptop (with a USB stick as drive E:) cannot reach the
support server at Send; the student saves the report from the failure message as one zip
on the stick. Staff add that zip on the staff pages of a running morvane-server ("Add a
report from a file"), signed in with the form's token: it is stored as a report marked
handed in, under the code the student was shown, with exactly the files of the zip but
its README.txt, byte for byte. A second hand-in of the same zip stores nothing new, and
when the laptop reaches the server at its next start the report in its outbox is taken
as the one the server has: still one report, and the outbox is empty. The overview's
export shows the report's finding with the report marked handed in.

usage: hand_in_test.py MORVANE MORVANE_SERVER
Exit code 0 when everything holds, 1 otherwise; each failure is explained."""

import http.client
import json
import pathlib
import re
import secrets
import sqlite3
import subprocess
import sys
import tempfile
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "scenarios"))

import run_scenarios  # noqa: E402  (the profile merge, a closed port)
from main_job_test import Browser, Problems, form_token  # noqa: E402
from staff_insight_test import Server, scenario_profile  # noqa: E402

OUTBOX = ("c", "Users", "s2318845", "AppData", "Local", "KVXMorvane", "outbox")


def run_morvane(morvane, work, server_base, script):
    done = subprocess.run([str(morvane), "--profile", str(work / "profile.json"),
                           "--sandbox", str(work / "laptop"), "--server", server_base,
                           "--script", "-"],
                          input=script.encode(), capture_output=True, timeout=120)
    return done.stdout.decode("utf-8", "replace")


def post_zip(browser, zip_name, data, token):
    """The form as a browser sends it: multipart, the token first, then the file."""
    boundary = "----morvane" + secrets.token_hex(8)
    body = (f"--{boundary}\r\nContent-Disposition: form-data; name=\"csrf\"\r\n\r\n{token}\r\n"
            f"--{boundary}\r\nContent-Disposition: form-data; name=\"report\"; "
            f"filename=\"{zip_name}\"\r\nContent-Type: application/zip\r\n\r\n").encode()
    body += data + f"\r\n--{boundary}--\r\n".encode()
    connection = http.client.HTTPConnection(browser.host, browser.port, timeout=30)
    try:
        connection.request("POST", "/staff/reports/add", body=body, headers={
            "Content-Type": f"multipart/form-data; boundary={boundary}",
            "Cookie": "; ".join(f"{k}={v}" for k, v in browser.cookies.items())})
        answer = connection.getresponse()
        return answer.status, answer.headers, answer.read()
    finally:
        connection.close()


def main():
    morvane, program = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    problems = Problems()
    with tempfile.TemporaryDirectory(prefix="mv-hand-in-") as temp:
        work = pathlib.Path(temp)
        # A laptop in the wrong time zone, so its report has a finding for the overview.
        profile = json.loads(run_scenarios.DEFAULT_PROFILE.read_text(encoding="utf-8"))
        for change in (scenario_profile("wrong-time-zone"),
                       {"drives": [{"letter": "E"}], "saveDialog": ["E:\\"]}):
            profile = run_scenarios.merge(profile, change)
        (work / "profile.json").write_text(json.dumps(profile), encoding="utf-8")
        down = f"http://127.0.0.1:{run_scenarios.closed_port()}/"
        out = run_morvane(morvane, work, down,
                          "click btnAnalyzeAll\nclick mnuMail\ntype edMailSender "
                          "student@example.nl\ntype memDescription Handed in on a stick.\n"
                          "answer Yes\nclick btnSend\nclose\n")
        shown = re.search(r"Your report code is ([0-9A-Z]{4}-[0-9A-Z]{4})", out)
        if not problems.check(shown, f"no report code after a failed send: {out}"):
            return report(problems)
        code = shown.group(1)
        stick = work / "laptop" / "e" / f"Morvane-report-{code}.zip"
        if not problems.check(stick.is_file(), f"no zip on the stick: {out}"):
            return report(problems)
        with zipfile.ZipFile(stick) as z:
            files = {n: z.read(n) for n in z.namelist() if n != "README.txt"}
        problems.check(len(files) == 4, f"the zip holds {sorted(files)}")

        password = secrets.token_urlsafe(18)
        server = Server(program, work, password, "")
        try:
            browser = Browser(server.base)
            _, _, page = browser.get("/staff/login")
            browser.post("/staff/login", {"csrf": form_token(page), "password": password})
            status, _, page = browser.get("/staff/reports")
            problems.check(status == 200 and b"Add a report from a file" in page,
                           "the report list offers no hand-in form")
            token = form_token(page)
            status, headers, body = post_zip(browser, stick.name, stick.read_bytes(), token)
            problems.check(status == 303 and headers.get("Location") == "/staff/reports/1",
                           f"the hand-in answered {status}: {body[:300]!r}")
            status, _, body = post_zip(browser, stick.name, stick.read_bytes(), token)
            problems.check(status == 200 and b"is here already" in body,
                           f"the second hand-in answered {status}: {body[:300]!r}")
            status, _, body = browser.get("/staff/api/reports/1")
            api = json.loads(body) if status == 200 else {}
            problems.check(api.get("code") == code and api.get("handedIn") is True,
                           f"the API shows {api}")
            status, _, body = browser.get("/staff/overview.json")
            laptops = [c for f in json.loads(body)["findings"] for c in f["computers"]
                       if c["report"] == 1] if status == 200 else []
            problems.check(laptops and all(c["handedIn"] is True for c in laptops),
                           f"the overview export shows the report as {laptops}")
            # The laptop online again: its outbox goes, and the server has it already.
            run_morvane(morvane, work, server.base, "page\nclose\n")
        finally:
            server.stop()
        db = sqlite3.connect(f"file:{work / 'data' / 'morvane.sqlite'}?mode=ro", uri=True)
        rows = db.execute("SELECT id, report_code, handed_in, folder FROM reports").fetchall()
        problems.check(len(rows) == 1 and rows[0][1:3] == (code.replace("-", ""), 1),
                       f"the server holds {rows}")
        if rows:
            folder = next((work / "data" / "reports").rglob(rows[0][3]), None)
            stored = {p.name: p.read_bytes() for p in folder.iterdir()} if folder else {}
            problems.check(stored == files, f"stored {sorted(stored)}, the zip held {sorted(files)}")
        outbox = work.joinpath("laptop", *OUTBOX)
        problems.check(not list(outbox.iterdir()), "the outbox still holds the report")
        problems.check("is here already" in server.log_text() or
                       "arrived again" in server.log_text(),
                       "the server's log does not say the report came again")
    return report(problems)


def report(problems):
    if problems:
        print("FAILED hand-in")
        for p in problems:
            print("  " + p)
        return 1
    print("ok     hand-in")
    return 0


if __name__ == "__main__":
    sys.exit(main())
