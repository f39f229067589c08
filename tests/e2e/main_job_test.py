#!/usr/bin/env python3
"""The main job end to end, with programs already built: scripts/run.sh starts the
support server on loopback with HTTPS, the native morvane analyses the simulated laptop
and sends a report from the Mail page, and the server stops. Checks that the report is
stored whole (the address, description, diagnose document and log files with the sizes
and SHA-256 of its database row), that the row holds the sender, description, version
and computer, and that nothing is left listening.

Then the server is started again from the run's settings, the native pondrel registers
the laptop's login with it, the native morvane started with "/update" downloads the
signed installer package the configuration names from the server's downloads folder (with
progress, byte for byte; left there without automatic update; verified against the test
signing root, started and the program ended when a newer version is offered with automatic
update; not started when tampered), the Spares page's Location button downloads, verifies
and offers the registration tool's signed package (not a tampered one),
and the staff pages are read the way a browser does: nothing
without a session, a wrong password refused, then signed in (form token and cookies) the
report list, the report (sender, description, diagnose document, files that download
byte for byte) and the login registration.

Last, the server is stopped while the student presses Send: the report code is shown and
the report waits in the laptop's outbox; with the server started again, the next start of
Morvane delivers it, and the server holds it once under that code.

usage: main_job_test.py BUILD_DIR [PACKAGES_DIR]
  BUILD_DIR     the folder holding morvane, pondrel and server/morvane-server
  PACKAGES_DIR  the output folder of scripts/package.sh (default: BUILD_DIR/../packages)
Exit code 0 when everything holds, 1 otherwise; each failure is explained. Without the
packages the test is skipped (exit code 77), or fails when MORVANE_REQUIRE_PACKAGES is set
(CI)."""

import hashlib
import html
import http.client
import json
import os
import pathlib
import re
import secrets
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse

ROOT = pathlib.Path(__file__).resolve().parents[2]
SENDER = "student@example.nl"
DESCRIPTION_LINES = ["The WiFi drops during the exam.", "It happened twice today."]
COMPUTER = "LAPTOP-7QK2M4"  # the default simulated laptop
USER = "s2318845"  # its signed-in user
PARTS = (".address", ".body", ".json", ".log")
SKIPPED = 77  # the exit code ctest counts as skipped


class Problems(list):
    def check(self, ok, what):
        if not ok:
            self.append(what)
        return ok


def build_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"set\(MORVANE_VERSION ([0-9.]+)\)", text).group(1)


def run_main_job(build, work, password, packages):
    env = dict(os.environ, MORVANE_PROGRAMS=str(build), MORVANE_WORK=str(work),
               MORVANE_STAFF_PASSWORD=password, MORVANE_PACKAGES=str(packages))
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


class Browser:
    """Requests to the server with a cookie jar, one connection per request: HTTPS checked
    against `ca_file`, or plain HTTP for a server started with --plain-http (whose
    cookies a real browser would not send back)."""

    def __init__(self, base, ca_file=None):
        url = urllib.parse.urlsplit(base)
        self.host, self.port = url.hostname, url.port
        self.context = (ssl.create_default_context(cafile=str(ca_file))
                        if url.scheme == "https" else None)
        self.cookies = {}
        self.set_cookie_lines = []

    def request(self, method, path, form=None):
        if self.context is None:
            connection = http.client.HTTPConnection(self.host, self.port, timeout=30)
        else:
            connection = http.client.HTTPSConnection(self.host, self.port, context=self.context,
                                                     timeout=30)
        headers = {}
        if self.cookies:
            headers["Cookie"] = "; ".join(f"{k}={v}" for k, v in self.cookies.items())
        body = None
        if form is not None:
            body = urllib.parse.urlencode(form)
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        try:
            connection.request(method, path, body=body, headers=headers)
            answer = connection.getresponse()
            content = answer.read()
        finally:
            connection.close()
        for line in answer.headers.get_all("Set-Cookie") or []:
            self.set_cookie_lines.append(line)
            name, _, rest = line.partition("=")
            value = rest.split(";", 1)[0]
            if "max-age=0" in line.lower():
                self.cookies.pop(name, None)
            else:
                self.cookies[name] = value
        return answer.status, answer.headers, content

    def get(self, path):
        return self.request("GET", path)

    def post(self, path, form):
        return self.request("POST", path, form)


def form_token(page):
    match = re.search(rb'name="csrf" value="([0-9a-f]+)"', page)
    return match.group(1).decode() if match else ""


def start_server(build, work):
    log = work / "server-again.log"
    with open(log, "wb") as out:
        server = subprocess.Popen([str(build / "server" / "morvane-server"), "--config",
                                   str(work / "morvane-server.conf")],
                                  stdout=out, stderr=subprocess.STDOUT)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline and server.poll() is None:
        match = re.search(r"listening on (https://\S+)", log.read_text(errors="replace"))
        if match:
            return server, match.group(1)
        time.sleep(0.1)
    server.kill()
    server.wait()
    raise RuntimeError("the server did not start again: " + log.read_text(errors="replace"))


def end_process(process, timeout):
    """Ends `process` with SIGTERM, killed when it is not gone within `timeout` seconds;
    its exit code, or None when it had to be killed (nothing when it had ended already)."""
    if process.poll() is not None:
        return process.returncode
    process.send_signal(signal.SIGTERM)
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def stop_server(problems, server):
    code = end_process(server, 20)
    if code is None:
        problems.append("the server did not stop within 20 s of SIGTERM")
    else:
        problems.check(code == 0, f"the server ended with {code} on SIGTERM")


def check_login_stored(problems, data):
    db = sqlite3.connect(f"file:{data / 'morvane.sqlite'}?mode=ro", uri=True)
    db.row_factory = sqlite3.Row
    logins = db.execute("SELECT * FROM logins").fetchall()
    if not problems.check(len(logins) == 1, f"{len(logins)} logins stored, expected 1"):
        return None
    row = logins[0]
    for column, value in {"channel": "morvane", "computer_name": COMPUTER, "user": USER,
                          "client_address": "127.0.0.1"}.items():
        problems.check(row[column] == value, f"login {column} is {row[column]!r}, "
                                             f"expected {value!r}")
    problems.check(row["user_type"] in ("admin", "elevated", "user"),
                   f"login user_type is {row['user_type']!r}")
    problems.check(re.fullmatch(r"\d{4}-\d{2}-\d{2}", row["date"]) is not None,
                   f"login date is {row['date']!r}")
    return row


def sign_in(problems, browser, password):
    status, headers, page = browser.get("/staff/reports")
    # To the sign-in, which leads back to the list.
    problems.check(status == 303 and
                   headers.get("Location") == "/staff/login?next=%2Fstaff%2Freports" and
                   COMPUTER.encode() not in page,
                   f"the report list without a session answered {status}")
    status, _, _ = browser.get("/staff/reports/1/files/0")
    problems.check(status == 303, f"a report file without a session answered {status}")
    status, _, _ = browser.get("/staff/logins")
    problems.check(status == 303, f"the login list without a session answered {status}")

    status, _, page = browser.get("/staff/login")
    problems.check(status == 200, f"the sign-in page answered {status}")
    status, _, page = browser.post("/staff/login",
                                   {"csrf": form_token(page), "password": password + "x"})
    problems.check(status == 403 and "mv_staff" not in browser.cookies,
                   f"a wrong password answered {status} with cookies {list(browser.cookies)}")
    status, _, _ = browser.post("/staff/login", {"csrf": "0" * 64, "password": password})
    problems.check(status == 403 and "mv_staff" not in browser.cookies,
                   f"a sign-in with a forged form token answered {status}")
    status, headers, _ = browser.post("/staff/login",
                                      {"csrf": form_token(page), "password": password})
    signed_in = problems.check(status == 303 and "mv_staff" in browser.cookies,
                               f"signing in answered {status} with cookies "
                               f"{list(browser.cookies)}")
    session_cookie = next((c for c in browser.set_cookie_lines if c.startswith("mv_staff=")), "")
    for attribute in ("HttpOnly", "Secure", "SameSite=Strict"):
        problems.check(attribute in session_cookie,
                       f"the session cookie lacks {attribute}: {session_cookie!r}")
    return signed_in


def check_staff_pages(problems, browser, data, report_row, login_row):
    report_id = report_row["id"]
    status, _, page = browser.get("/staff/reports")
    text = page.decode("utf-8", "replace")
    problems.check(status == 200 and f'href="/staff/reports/{report_id}"' in text and
                   COMPUTER in text and SENDER in text,
                   f"the report list ({status}) does not show report {report_id}")
    for query, shown in ((COMPUTER.lower(), True), ("student@", True), ("nobody", False)):
        status, _, page = browser.get("/staff/reports?q=" + urllib.parse.quote(query))
        problems.check(status == 200 and (COMPUTER.encode() in page) == shown,
                       f"searching {query!r} answered {status}, report shown: {not shown}")

    status, _, page = browser.get(f"/staff/reports/{report_id}")
    text = html.unescape(page.decode("utf-8", "replace"))
    problems.check(status == 200, f"the report page answered {status}")
    for what in [SENDER, COMPUTER, *DESCRIPTION_LINES, "Diagnose document", "ComputerName"]:
        problems.check(what in text, f"the report page does not show {what!r}")
    links = re.findall(rf'href="(/staff/reports/{report_id}/files/(\d+))">([^<]*)<',
                       page.decode("utf-8", "replace"))
    folder = data / "reports" / report_row["folder"]
    problems.check(len(links) == len(list(folder.iterdir())),
                   f"the report page links {len(links)} files, the folder holds "
                   f"{len(list(folder.iterdir()))}")
    for path, _, name in links:
        status, headers, content = browser.get(path)
        problems.check(status == 200 and content == (folder / html.unescape(name)).read_bytes()
                       and headers.get("Content-Disposition", "").startswith("attachment"),
                       f"{path} ({html.unescape(name)}) did not download as stored ({status})")

    status, _, page = browser.get("/staff/logins")
    text = html.unescape(page.decode("utf-8", "replace"))
    for what in (COMPUTER, USER, login_row["user_type"], login_row["date"]):
        problems.check(status == 200 and what in text,
                       f"the login list ({status}) does not show {what!r}")

    status, _, _ = browser.post("/staff/logout", {"csrf": "0" * 64})
    problems.check(status == 403, f"signing out with a forged token answered {status}")
    status, _, page = browser.post("/staff/logout", {"csrf": form_token(page)})
    problems.check(status == 303 and "mv_staff" not in browser.cookies,
                   f"signing out answered {status}")
    status, _, _ = browser.get("/staff/reports")
    problems.check(status == 303, f"the report list after signing out answered {status}")


def set_update_offer(config, version, auto_update):
    """Changes the offer in the server's configuration text (read at every request)."""
    text = config.read_text(encoding="utf-8")
    text = re.sub(r"(?m)^Version=.*$", f"Version={version}", text, count=1)
    text = re.sub(r"(?m)^AutoUpdate=.*$", f"AutoUpdate={auto_update}", text, count=1)
    config.write_text(text, encoding="utf-8")


def opening_laptop(work):
    """The exam laptop that opens what it downloads to its temporary folder, as Windows
    opens a downloaded .msi with msiexec: the profile file for --profile."""
    profile = json.loads((ROOT / "profiles" / "exam-laptop.json").read_text(encoding="utf-8"))
    profile.setdefault("shell", []).append(
        {"verb": "open", "target": f"C:\\Users\\{USER}\\AppData\\Local\\Temp\\*",
         "result": 42})
    path = work / "opening-laptop.json"
    path.write_text(json.dumps(profile), encoding="utf-8")
    return path


def run_update(build, work, base, packages):
    """morvane /update, answered OK; its transcript lines."""
    done = subprocess.run([str(build / "morvane"), "--sandbox", str(work / "laptop"),
                           "--profile", str(opening_laptop(work)),
                           "--server", base, "--ca-file", str(work / "tls" / "ca.pem"),
                           "--code-signing-ca", str(packages / "test-signing" / "ca.pem"),
                           "/update", "--script", "-"],
                          input=b"answer OK\nclose\n", capture_output=True, timeout=60)
    return done.stdout.decode("utf-8", "replace").splitlines()


def check_update_download(problems, build, work, base, packages):
    """The tool's update from the server's downloads folder: the signed package is
    downloaded byte for byte and, without automatic update, left in the temporary folder;
    offered as a newer version with automatic update, it is verified and started, and the
    program ends; a tampered package is downloaded but not started."""
    name = f"Morvane-{build_version()}-x86.msi"
    downloads = work / "data" / "morvane" / "downloads"
    config = work / "data" / "morvane" / "config.ini"
    served = (downloads / name).read_bytes()
    problems.check(served == (packages / name).read_bytes(),
                   "the server's downloads folder does not hold the built package")
    temp = work / "laptop" / "c" / "Users" / USER / "AppData" / "Local" / "Temp"
    laptop_path = f"C:\\Users\\{USER}\\AppData\\Local\\Temp\\{name}"

    lines = run_update(build, work, base, packages)
    asked = next((n for n, line in enumerate(lines)
                  if line.startswith("dialog confirmation") and line.endswith("-> OK")), None)
    after = lines[asked + 1:] if asked is not None else []
    problems.check(asked is not None and after[:2] == ['progress show "Downloading....." ""',
                                                        'progress hide "Downloading....." 100%'],
                   f"morvane /update did not download with progress after OK: {lines}")
    problems.check(not any(line.startswith("shell ") for line in lines),
                   "the package was started without automatic update")
    downloaded = temp / name
    problems.check(downloaded.is_file() and downloaded.read_bytes() == served,
                   f"the package on the laptop ({downloaded}) is not the server's")

    # A newer version offered with automatic update: verified, started, and the end.
    major, minor, release, _ = build_version().split(".")
    set_update_offer(config, f"{major}.{minor}.{int(release) + 1}.0", 1)
    downloaded.unlink()
    lines = run_update(build, work, base, packages)
    started = [line for line in lines if line.startswith(f'shell - "{laptop_path}"')]
    problems.check(len(started) == 1, f"the signed package was not started once: {lines}")
    problems.check(started and lines[-1] == started[0],
                   f"morvane went on after starting the package: {lines}")

    # The same offer with a tampered package: downloaded, refused, not started.
    tampered = bytearray(served)
    tampered[len(tampered) // 2] ^= 0x01
    (downloads / name).write_bytes(bytes(tampered))
    verdict = subprocess.run(["osslsigncode", "verify", "-CAfile",
                              str(packages / "test-signing" / "ca.pem"), "-in",
                              str(downloads / name)], capture_output=True)
    problems.check(verdict.returncode != 0, "the changed byte left the signature valid")
    lines = run_update(build, work, base, packages)
    problems.check((temp / name).read_bytes() == bytes(tampered),
                   "the tampered package was not downloaded")
    problems.check(not any(line.startswith("shell ") for line in lines),
                   f"the tampered package was started: {lines}")
    (downloads / name).write_bytes(served)
    set_update_offer(config, build_version(), 0)


def set_spares_label(config, label):
    text = config.read_text(encoding="utf-8")
    config.write_text(re.sub(r"(?m)^SparesLabel=.*$", f"SparesLabel={label}", text, count=1),
                      encoding="utf-8")


def check_registration_download(problems, build, work, base, packages):
    """The registration tool's package from the Spares page's Location button: the
    laptop counts as a spare one (its name matches the server's label); the signed
    package the configuration names is downloaded, verified and offered; a tampered one
    is not started."""
    name = f"Pondrel-{build_version()}-x86.msi"
    downloads = work / "data" / "morvane" / "downloads"
    config = work / "data" / "morvane" / "config.ini"
    served = (downloads / name).read_bytes()
    problems.check(served == (packages / name).read_bytes() and
                   f"Registration={base}morvane/downloads/{name}" in config.read_text(),
                   f"the configuration does not name the built {name} in the downloads")
    laptop_path = f"C:\\Users\\{USER}\\AppData\\Local\\Temp\\{name}"
    offered = 'row tools "The laptop registration tool is downloaded and installation offered"'
    set_spares_label(config, COMPUTER[:7])

    def location_button():
        done = subprocess.run([str(build / "morvane"), "--sandbox", str(work / "laptop"),
                               "--profile", str(opening_laptop(work)),
                               "--server", base, "--ca-file", str(work / "tls" / "ca.pem"),
                               "--code-signing-ca", str(packages / "test-signing" / "ca.pem"),
                               "--script", "-"],
                              input=b"click btnAnalyzeAll\nclick btnNextResult\n"
                                    b"click btnSparesLocation\nclose\n",
                              capture_output=True, timeout=120)
        return done.stdout.decode("utf-8", "replace").splitlines()

    lines = location_button()
    problems.check("page tabSpares" in lines, f"the laptop was not taken for a spare one: {lines}")
    problems.check(any(line.startswith(f'shell - "{laptop_path}"') for line in lines) and
                   offered in lines, f"the signed registration package was not offered: {lines}")
    tampered = bytearray(served)
    tampered[len(tampered) // 2] ^= 0x01
    (downloads / name).write_bytes(bytes(tampered))
    lines = location_button()
    problems.check(not any(line.startswith(f'shell - "{laptop_path}"') for line in lines) and
                   offered not in lines, f"the tampered registration package was offered: {lines}")
    (downloads / name).write_bytes(served)
    set_spares_label(config, "")


def check_pondrel_and_staff(problems, build, work, password, packages):
    """The server again from the run's settings; pondrel's login, morvane's update
    download, then the staff pages."""
    data = work / "data"
    ca_file = work / "tls" / "ca.pem"
    server, base = start_server(build, work)
    try:
        done = subprocess.run([str(build / "pondrel"), "--sandbox", str(work / "laptop"),
                               "--server", base, "--ca-file", str(ca_file)],
                              capture_output=True, timeout=60)
        problems.check(done.returncode == 0, f"pondrel ended with {done.returncode}: "
                                             f"{done.stderr.decode('utf-8', 'replace')}")
        login_row = check_login_stored(problems, data)
        check_update_download(problems, build, work, base, packages)
        check_registration_download(problems, build, work, base, packages)
        db = sqlite3.connect(f"file:{data / 'morvane.sqlite'}?mode=ro", uri=True)
        db.row_factory = sqlite3.Row
        report_row = db.execute("SELECT * FROM reports ORDER BY id").fetchone()
        browser = Browser(base, ca_file)
        if sign_in(problems, browser, password) and report_row and login_row:
            check_staff_pages(problems, browser, data, report_row, login_row)
    finally:
        stop_server(problems, server)
    secret = password.encode()
    for path in work.rglob("*"):
        if path.is_file():
            problems.check(secret not in path.read_bytes(),
                           f"the staff password stands in the clear in {path}")


def run_morvane(build, work, base, script):
    """The native morvane on the job's laptop, played by `script`; its transcript."""
    done = subprocess.run([str(build / "morvane"), "--sandbox", str(work / "laptop"),
                           "--server", base, "--ca-file", str(work / "tls" / "ca.pem"),
                           "--script", "-"],
                          input=script.encode(), capture_output=True, timeout=120)
    return done.stdout.decode("utf-8", "replace")


def check_report_sent_later(problems, build, work):
    """The server stopped at Send: the student is shown a report code and the report
    waits in the laptop's outbox; with the server started again, the next start of
    Morvane sends it, and the server holds it once, under that code."""
    port = re.search(r"(?m)^listen = 127\.0\.0\.1:(\d+)$",
                     (work / "morvane-server.conf").read_text()).group(1)
    base = f"https://127.0.0.1:{port}/"
    outbox = work / "laptop" / "c" / "Users" / USER / "AppData" / "Local" / "KVXMorvane" / "outbox"
    out = run_morvane(build, work, base,
                      "click btnAnalyzeAll\nclick mnuMail\ntype edMailSender " + SENDER +
                      "\ntype memDescription Sent while the server was stopped.\n"
                      "click btnSend\nclose\n")
    shown = re.search(r"Your report code is ([0-9A-Z]{4}-[0-9A-Z]{4})", out)
    problems.check(shown and "Sending of the logfiles failed!" in out,
                   f"no report code after a send to a stopped server: {out}")
    problems.check(outbox.is_dir() and len(list(outbox.iterdir())) == 1,
                   "the report does not wait in the outbox")
    if not shown:
        return
    code = shown.group(1)
    server, _ = start_server(build, work)
    try:
        run_morvane(build, work, base, "page\nclose\n")
    finally:
        stop_server(problems, server)
    db = sqlite3.connect(f"file:{work / 'data' / 'morvane.sqlite'}?mode=ro", uri=True)
    rows = db.execute("SELECT sender, description FROM reports WHERE report_code = ?",
                      (code.replace("-", ""),)).fetchall()
    rows = [(sender, text.replace("\r\n", "\n").rstrip("\n")) for sender, text in rows]
    problems.check(rows == [(SENDER, "Sent while the server was stopped.")],
                   f"the server holds the report {code} as {rows}")
    problems.check(not list(outbox.iterdir()), "the outbox still holds the report")


def main():
    build = pathlib.Path(sys.argv[1]).resolve()
    packages = pathlib.Path(sys.argv[2] if len(sys.argv) > 2 else build.parent / "packages")
    if not (packages / f"Morvane-{build_version()}-x86.msi").is_file():
        print(f"no installer packages in {packages}: make them with scripts/package.sh")
        return 1 if os.environ.get("MORVANE_REQUIRE_PACKAGES") else SKIPPED
    packages = packages.resolve()
    problems = Problems()
    with tempfile.TemporaryDirectory(prefix="mv-main-job-") as temp:
        work = pathlib.Path(temp) / "job"
        password = secrets.token_urlsafe(18)
        done = run_main_job(build, work, password, packages)
        out = done.stdout.decode("utf-8", "replace")
        check_output(problems, out, done.returncode)
        if (work / "data" / "morvane.sqlite").exists():
            check_stored_report(problems, work / "data")
            check_pondrel_and_staff(problems, build, work, password, packages)
            check_report_sent_later(problems, build, work)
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
