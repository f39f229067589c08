#!/usr/bin/env python3
"""Staff insight end to end, with programs already built: the support server on loopback
(plain HTTP) with a webhook receiver of this test; the native morvane runs on several
exam laptops (the default profile with a scenario's changes: the wrong time zone,
Schoolyear stopped, a VPN, Kaspersky's VPN, a standard user without Schoolyear, an older
Windows, a spare laptop) and each sends its report from the Mail page; one more upload
carries a damaged diagnose document, and the native pondrel registers the spare laptop's
login. Then the staff pages are read as a browser does, signed in:

- each report's page and its JSON show the rows the window showed, in order, with their
  pages, and the advice those pages showed; the facts name the laptop, its time zone,
  its rights, its VPN and antivirus as staff read them;
- the overview counts each finding once per laptop and lists those laptops, each linked
  to its newest report with the finding; the laptops per location and per Windows
  version match the documents; the damaged report is counted and listed; the spare
  laptop shows its registration and location;
- the CSV and JSON exports parse (csv, json) and say what the page says;
- the webhook receiver got one POST per report, with that report's rows.

usage: staff_insight_test.py MORVANE PONDREL MORVANE_SERVER
Exit code 0 when everything holds, 1 otherwise; each failure is explained."""

import collections
import csv
import datetime
import html.parser
import http.server
import io
import json
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "scenarios"))

import run_scenarios  # noqa: E402  (the scenarios' profile merge, configuration, listener)
from main_job_test import Browser, Problems, end_process, form_token  # noqa: E402

SCENARIOS = ROOT / "tests" / "scenarios"
NO_ISSUES = "No known issues found in the analysis."
# The page each row's key leads to, as the staff pages name it.
PAGE_NAMES = {"schoolyear": "Schoolyear", "virusscanner": "Virusscanner",
              "timezone": "Date and time settings", "spares": "Spares", "": "Results"}
# The rich-text view that holds each page's advice in the window.
ADVICE_VIEWS = {"Schoolyear": "redSchoolyearIntro", "Virusscanner": "redVirusscannerIntro"}


def scenario_profile(name):
    """The profile changes of a scenario file."""
    return json.loads((SCENARIOS / f"{name}.json").read_text(encoding="utf-8"))["profile"]


def windows_10():
    """An older Windows 10 build."""
    return {
        "system": {"osCaption": "Microsoft Windows 10 Pro", "osVersion": "10.0.19045"},
        "registry": [{"root": "HKEY_LOCAL_MACHINE",
                      "key": "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                      "values": {"ProductName": "Windows 10 Pro", "DisplayVersion": "22H2",
                                 "CurrentBuild": "19045"}}],
        "wmi": {"root\\cimv2": {"Win32_OperatingSystem": {"$replace": [
            {"Caption": "Microsoft Windows 10 Pro", "CSDVersion": None,
             "Version": "10.0.19045", "BuildNumber": "19045", "OSArchitecture": "64-bit"}]}}},
    }


def vpn_adapter(description, address):
    return {"wmi": {"root\\cimv2": {"Win32_NetworkAdapterConfiguration": [
        {"Description": description, "IPEnabled": True, "DHCPEnabled": False,
         "IPAddress": [address], "DefaultIPGateway": None, "DNSServerSearchOrder": None,
         "MACAddress": "00:09:0F:AA:00:01"}]}}}


SCHOOLYEAR_STOPPED = {"services": [{"name": "schoolyear-exams", "state": "stopped"}]}
SPARE_IN_HALL_2 = {"registry": [{"root": "HKEY_LOCAL_MACHINE",
                                 "key": "SOFTWARE\\KVX_Proctane\\Diagnostics",
                                 "values": {"Location": "Hall 2"}}]}

# The laptops: name, reachable Schoolyear service, the changes to the default laptop, a
# part of a row the window must show (so each laptop stays the case it stands for), and
# facts its report page must show.
LAPTOPS = [
    ("HALL1-01", True, [scenario_profile("wrong-time-zone")], "TimeZone configuration",
     {"Time zone": "GMT Standard Time"}),
    ("HALL1-02", False, [SCHOOLYEAR_STOPPED], "Schoolyear is not working properly",
     {"Schoolyear service": "stopped, not reachable"}),
    ("HALL1-03", True, [vpn_adapter("Fortinet SSL VPN Virtual Ethernet Adapter", "10.212.134.7")],
     "There is a VPN connection active",
     {"VPN": "Connected: Fortinet SSL VPN Virtual Ethernet Adapter (address 10.212.134.7)"}),
    ("HALL1-04", False, [scenario_profile("kaspersky-vpn-unreachable")],
     "The Kaspersky VPN is blocking Schoolyear",
     {"VPN": "Connected: Kaspersky VPN (address 10.8.0.2)",
      "Antivirus": "Kaspersky Plus (enabled, up to date)"}),
    ("HALL1-05", False, [scenario_profile("standard-user-without-schoolyear")],
     "You are not an administrator", {"User rights": "standard user",
                                      "Schoolyear service": "unavailable, not reachable"}),
    ("HALL1-06", True, [windows_10()], NO_ISSUES,
     {"VPN": "None", "Antivirus": "Windows Defender (enabled, up to date)",
      "Network connection": "Wi-Fi: Connected, IPv4, DHCP Enabled",
      "Location": "(not a spare laptop)"}),
    ("SPARE07", True, [SPARE_IN_HALL_2], "The spare computers should be connected to the KVX",
     {"Location": "Hall 2"}),
    # The same laptop again, its time zone put right meanwhile: its newest report has
    # no time zone row, so the overview links its older one for that finding.
    ("HALL1-01", True, [], NO_ISSUES, {"Time zone": "W. Europe Standard Time"}),
    ("HALL1-02", False, [SCHOOLYEAR_STOPPED], "Schoolyear is not working properly", {}),
]
DAMAGED = "HALL1-09"


class Receiver:
    """The webhook's address: records every POST and answers 200."""

    def __init__(self):
        outer = self
        self.posts = []
        self.lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                with outer.lock:
                    outer.posts.append((self.path, self.headers.get("Content-Type"), body))
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def url(self):
        return f"http://127.0.0.1:{self.httpd.server_address[1]}/hook"

    def received(self):
        with self.lock:
            return list(self.posts)

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Server:
    """morvane-server on a free loopback port, plain HTTP, with the staff password."""

    def __init__(self, program, work, password, webhook):
        self.work = work
        data = work / "data"
        done = subprocess.run([str(program), "--hash-password"], input=password + "\n",
                              capture_output=True, text=True, timeout=60, check=True)
        settings = work / "server.conf"
        settings.write_text(f"listen = 127.0.0.1:0\nplain-http = true\ndata = {data}\n"
                            f"staff-password-hash = {done.stdout.strip()}\n"
                            f"webhook = {webhook}\npublic-url = https://support.example\n",
                            encoding="utf-8")
        self.log = work / "server.log"
        with open(self.log, "wb") as out:
            self.process = subprocess.Popen([str(program), "--config", str(settings)],
                                            stdout=out, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and self.process.poll() is None:
            match = re.search(r"listening on (http://\S+?)/?$", self.log_text(), re.M)
            if match:
                self.base = match.group(1) + "/"
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("the server did not start: " + self.log_text())

    def log_text(self):
        return self.log.read_text(encoding="utf-8", errors="replace")

    def set_config(self, text):
        folder = self.work / "data" / "morvane"
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "config.ini").write_text(text, encoding="utf-8")

    def stop(self):
        end_process(self.process, 20)


class Laptop:
    """One run of the native morvane on a laptop: what its window showed."""

    def __init__(self, name, number):
        self.name = name
        self.report = number  # the report number the server gives its upload
        self.rows = []        # (page key, text), as the window listed them
        self.advice = {}      # page name -> the lines its view showed
        self.document = {}
        self.transcript = ""
        self.facts = {}       # facts its report page must show


# The window's journey: the analysis, its rows, the advice of the two pages that have
# advice (each text followed by a `page` line, so the two can be told apart), then the
# report sent from the Mail page.
SCRIPT = [
    "click btnAnalyzeAll",
    "results",
    "text redSchoolyearIntro",
    "page",
    "text redVirusscannerIntro",
    "page",
    "click mnuMail",
    "type edMailSender support-test@example.org",
    "type memDescription Checked during the exam.",
    "click btnSend",
    "page",
    "close",
]


def run_laptop(problems, morvane, server, work, laptop, reachable, changes):
    """Runs morvane on the laptop, which sends its report; fills in what it showed."""
    profile = json.loads(run_scenarios.DEFAULT_PROFILE.read_text(encoding="utf-8"))
    for change in changes + [{"identity": {"computerName": laptop.name}}]:
        profile = run_scenarios.merge(profile, change)
    folder = work / f"laptop-{laptop.report}"
    folder.mkdir()
    (folder / "profile.json").write_text(json.dumps(profile, indent=1), encoding="utf-8")
    (folder / "script.txt").write_text("\n".join(SCRIPT) + "\n", encoding="utf-8")
    listener = run_scenarios.Listener() if reachable else None
    port = listener.port if listener else run_scenarios.closed_port()
    try:
        done = subprocess.run([str(morvane), "--profile", str(folder / "profile.json"),
                               "--sandbox", str(folder / "sandbox"), "--server", server.base,
                               "--schoolyear-websocket", f"ws://127.0.0.1:{port}",
                               "--script", str(folder / "script.txt")],
                              capture_output=True, timeout=120)
    finally:
        if listener:
            listener.close()
    out = done.stdout.decode("utf-8", "replace")
    laptop.transcript = out
    lines = out.splitlines()
    what = f"{laptop.name} (report {laptop.report})"
    problems.check(done.returncode == 0, f"{what}: morvane ended with {done.returncode}: "
                                         f"{done.stderr.decode('utf-8', 'replace')}")
    problems.check("page tabMail" in lines and "page tabClose" in lines,
                   f"{what}: the report was not sent from the Mail page:\n{out}")
    start = next((n for n, line in enumerate(lines) if line.startswith("results ")), None)
    if not problems.check(start is not None, f"{what}: no result list in the transcript:\n{out}"):
        return
    at = start + 1
    while at < len(lines) and (match := re.fullmatch(r'result (\S+) "(.*)"', lines[at])):
        laptop.rows.append(("" if match.group(1) == "-" else match.group(1), match.group(2)))
        at += 1
    problems.check(len(laptop.rows) == int(lines[start].split()[1]),
                   f"{what}: the result lines do not match their count:\n{out}")
    for page in ADVICE_VIEWS:
        view = []
        while at < len(lines) and lines[at].startswith("text "):
            view.append(lines[at][5:])
            at += 1
        laptop.advice[page] = advice_lines("\n".join(view))
        at += 1  # the `page` line after it
    documents = [d for d in sorted((folder / "sandbox" / "c").rglob("*.json"))
                 if d.parent.name == "log"]
    if problems.check(len(documents) == 1, f"{what}: {len(documents)} diagnose documents"):
        laptop.document = json.loads(documents[0].read_text(encoding="utf-8"))
        laptop.document_bytes = documents[0].read_bytes()
        problems.check(laptop.document.get("ComputerName") == laptop.name,
                       f"{what}: the document names {laptop.document.get('ComputerName')!r}")


def advice_lines(text):
    """A text as its lines without trailing blanks or trailing empty lines."""
    lines = [line.rstrip() for line in text.replace("\r\n", "\n").split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def upload_damaged(server, document, version):
    """An upload as morvane makes it, with a diagnose document cut off in the middle."""
    boundary = "----MorvaneTestBoundary7QK2"
    body = b""
    for name, data in ((f"{DAMAGED}_20261216-101500.json", document),
                       (f"{DAMAGED}_20261216-101500.log", b"log\r\n")):
        body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"files[]\"; "
                 f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                 ).encode() + data + b"\r\n"
    body += f"--{boundary}--\r\n".encode()
    request = urllib.request.Request(
        server.base + "morvane/logfilesubmitter.php", data=body, method="POST",
        headers={"Content-Type": f"multipart/form-data; boundary={boundary}",
                 "User-Agent": f"Brevold;{version};{DAMAGED};101500"})
    with urllib.request.urlopen(request, timeout=30) as answer:
        return answer.status


class PageReader(html.parser.HTMLParser):
    """A staff page as a reader takes it in: its tables under their headings, the
    expandable findings with their links, and the preformatted advice texts."""

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.tables = []    # (heading, [[(text, link), ...], ...]); the first row: headings
        self.details = []   # (summary, [(text, link), ...])
        self.pres = {}      # the heading before it -> text
        self.headings = []
        self._heading = None
        self._cell = self._pre = self._item = None
        self._link = None
        self._in_summary = False
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ("h2", "h3"):
            self._heading = [tag, ""]
        elif tag == "table":
            self.tables.append((self.headings[-1][1] if self.headings else "", []))
        elif tag == "tr" and self.tables:
            self.tables[-1][1].append([])
        elif tag in ("td", "th") and self.tables:
            self._cell = ["", ""]
            self.tables[-1][1][-1].append(self._cell)
        elif tag == "a":
            self._link = attrs.get("href", "")
            for holder in (self._cell, self._item):
                if holder is not None:
                    holder[1] = self._link
        elif tag == "details":
            self.details.append(["", []])
        elif tag == "summary":
            self._in_summary = True
        elif tag == "li" and self.details:
            self._item = ["", ""]
            self.details[-1][1].append(self._item)
        elif tag == "pre":
            self._pre = ""

    def handle_endtag(self, tag):
        if tag in ("h2", "h3") and self._heading:
            self.headings.append(tuple(self._heading))
            self._heading = None
        elif tag in ("td", "th"):
            self._cell = None
        elif tag == "summary":
            self._in_summary = False
        elif tag in ("li", "details"):
            self._item = None
        elif tag == "a":
            self._link = None
        elif tag == "pre" and self._pre is not None:
            self.pres[self.headings[-1][1] if self.headings else ""] = self._pre
            self._pre = None

    def handle_data(self, data):
        if self._heading is not None:
            self._heading[1] += data
        if self._cell is not None:
            self._cell[0] += data
        if self._pre is not None:
            self._pre += data
        if self._in_summary and self.details:
            self.details[-1][0] += data
        if self._item is not None:
            self._item[0] += data

    def table(self, heading):
        """The rows (texts only) of the first table under `heading`, without its head."""
        for name, rows in self.tables:
            if name == heading:
                return [[cell[0] for cell in row] for row in rows[1:]]
        return None

    def table_cells(self, heading):
        for name, rows in self.tables:
            if name == heading:
                return rows[1:]
        return None


def signed_in_browser(problems, server, password):
    browser = Browser(server.base)
    status, _, page = browser.get("/staff/login")
    status, _, _ = browser.post("/staff/login", {"csrf": form_token(page), "password": password})
    problems.check(status == 303 and "mv_staff" in browser.cookies,
                   f"signing in answered {status}")
    return browser


def get_text(problems, browser, path):
    status, headers, body = browser.get(path)
    problems.check(status == 200, f"{path} answered {status}")
    return headers, body.decode("utf-8", "replace")


def shown_rows(laptop):
    """The window's rows as the staff pages name them; the window's "no issues" row
    stands for an empty list."""
    rows = [(PAGE_NAMES[key], text) for key, text in laptop.rows]
    return [] if rows == [("Results", NO_ISSUES)] else rows


def check_report(problems, browser, laptop):
    what = f"{laptop.name} (report {laptop.report})"
    _, body = get_text(problems, browser, f"/staff/reports/{laptop.report}")
    page = PageReader(body)
    seen = page.table("What the student saw")
    if shown_rows(laptop):
        problems.check(seen is not None and [(r[1], r[2]) for r in seen] == shown_rows(laptop),
                       f"{what}: the page shows the rows {seen}, the window showed "
                       f"{shown_rows(laptop)}")
    else:
        problems.check(seen is None and "No result rows" in body,
                       f"{what}: the window showed no issues, the page shows {seen}")
    # The advice of each page a row leads to, as that page showed it.
    pages = {page_name for page_name, _ in shown_rows(laptop)}
    for name, lines in laptop.advice.items():
        heading = f"Advice on the {name} page"
        if name in pages:
            problems.check(advice_lines(page.pres.get(heading, "")) == lines,
                           f"{what}: {heading} differs from the window's:\n"
                           f"{page.pres.get(heading)!r}\n{lines!r}")
        else:
            problems.check(heading not in page.pres, f"{what}: {heading} without a row")
    facts = dict(page.table("Facts") or [])
    problems.check(facts.get("Computer") == laptop.name, f"{what}: facts {facts}")
    for label, value in laptop.facts.items():
        problems.check(facts.get(label) == value,
                       f"{what}: the {label} fact is {facts.get(label)!r}, expected {value!r}")
    problems.check(facts.get("Time zone") == laptop.document.get("TimeZone") and
                   facts.get("Windows") == laptop.document.get("OS"),
                   f"{what}: the time zone or Windows facts differ from the document: {facts}")
    for label in ("VPN", "Antivirus", "Network connection", "Time of the run"):
        problems.check(not re.search(r"[{}]", facts.get(label, "{")),
                       f"{what}: the {label} fact is not readable: {facts.get(label)!r}")

    # The JSON of the report says the same.
    _, text = get_text(problems, browser, f"/staff/api/reports/{laptop.report}")
    report = json.loads(text)
    problems.check([(r["page"], r["text"]) for r in report["rows"]] == shown_rows(laptop),
                   f"{what}: the API's rows {report['rows']}")
    problems.check(report["facts"] == facts, f"{what}: the API's facts {report['facts']}")
    problems.check(report["problem"] == "", f"{what}: the API says {report['problem']!r}")
    return facts


def expected_findings(laptops):
    """(page, text) -> {computer: the newest report with it}."""
    findings = collections.defaultdict(dict)
    for laptop in laptops:
        for row in shown_rows(laptop):
            findings[row][laptop.name] = max(findings[row].get(laptop.name, 0), laptop.report)
    return findings


def check_overview(problems, browser, laptops, damaged_report, period):
    _, body = get_text(problems, browser, f"/staff/overview?{period}")
    page = PageReader(body)
    reports = len(laptops) + 1
    problems.check(f"{reports} reports received from " in body,
                   f"the overview does not count {reports} reports")
    expected = expected_findings(laptops)
    shown = {}
    counts = []
    for summary, links in page.details:
        match = re.fullmatch(r"(\d+) laptops? \((.*?)\): (.*)", summary.strip(), re.S)
        if not problems.check(match is not None, f"an overview finding reads {summary!r}"):
            continue
        count, key = int(match.group(1)), (match.group(2), match.group(3))
        counts.append(count)
        shown[key] = {text: int(link.rsplit("/", 1)[1]) for text, link in links}
        problems.check(count == len(links), f"{key}: {count} laptops, {len(links)} listed")
    problems.check(counts == sorted(counts, reverse=True),
                   f"the findings are not the most laptops first: {counts}")
    problems.check(shown == dict(expected),
                   f"the overview's findings and laptops:\n{shown}\nthe windows showed:\n"
                   f"{dict(expected)}")

    newest = {laptop.name: laptop for laptop in laptops}  # the last report of each
    per_windows = collections.Counter(laptop.document.get("OS") for laptop in newest.values())
    problems.check(sorted(map(tuple, page.table("Per Windows version") or [])) ==
                   sorted((os, str(n)) for os, n in per_windows.items()),
                   f"per Windows version: {page.table('Per Windows version')}, the documents "
                   f"say {per_windows}")
    per_location = collections.Counter(laptop.document.get("Location", "(not a spare laptop)")
                                       for laptop in newest.values())
    problems.check(sorted(map(tuple, page.table("Per location") or [])) ==
                   sorted((place, str(n)) for place, n in per_location.items()),
                   f"per location: {page.table('Per location')}, expected {per_location}")
    unreadable = page.table_cells("Reports the rules could not be applied to") or []
    problems.check(len(unreadable) == 1 and unreadable[0][0][0] == str(damaged_report) and
                   unreadable[0][0][1] == f"/staff/reports/{damaged_report}" and
                   "damaged" in unreadable[0][1][0],
                   f"the damaged report is not listed as such: {unreadable}")
    spares = page.table("Spare laptops and their last login registration") or []
    problems.check(len(spares) == 1 and spares[0][0] == "SPARE07" and spares[0][2] == "Hall 2",
                   f"the spare laptops: {spares}")
    return expected, counts


def check_exports(problems, browser, period, expected, damaged_report, reports):
    headers, text = get_text(problems, browser, f"/staff/overview.csv?{period}")
    problems.check(headers.get("Content-Type", "").startswith("text/csv") and
                   "attachment" in headers.get("Content-Disposition", ""),
                   f"the CSV export's headers: {dict(headers)}")
    rows = list(csv.reader(io.StringIO(text, newline="")))
    problems.check(rows[:1] == [["from", "to", "page", "finding", "computer", "report", "code",
                                  "handed_in"]],
                   f"the CSV's header: {rows[:1]}")
    got = collections.defaultdict(dict)
    for row in rows[1:]:
        if problems.check(len(row) == 8 and row[7] == "0",
                          f"a CSV line of {len(row)} cells (none handed in): {row}"):
            got[(row[2], row[3])][row[4]] = int(row[5])
    problems.check(dict(got) == dict(expected), f"the CSV's findings: {dict(got)}")

    for path in (f"/staff/overview.json?{period}", f"/staff/api/overview?{period}"):
        _, text = get_text(problems, browser, path)
        overview = json.loads(text)
        problems.check(overview["reports"] == reports, f"{path}: {overview['reports']} reports")
        got = {(f["page"], f["finding"]): {c["computer"]: c["report"] for c in f["computers"]}
               for f in overview["findings"]}
        problems.check(got == dict(expected), f"{path}: the findings {got}")
        problems.check(all(f["laptops"] == len(f["computers"]) for f in overview["findings"]),
                       f"{path}: a count differs from its list")
        problems.check([u["report"] for u in overview["unreadable"]] == [damaged_report],
                       f"{path}: unreadable {overview['unreadable']}")
        problems.check([s["computer"] for s in overview["spares"]] == ["SPARE07"],
                       f"{path}: spares {overview['spares']}")


def check_webhook(problems, receiver, laptops, damaged_report):
    reports = len(laptops) + 1
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and len(receiver.received()) < reports:
        time.sleep(0.1)
    time.sleep(0.5)  # a notice too many would arrive now
    posts = receiver.received()
    notices = {}
    for path, content_type, body in posts:
        problems.check(path == "/hook" and content_type == "application/json",
                       f"a notice to {path} as {content_type}")
        notice = json.loads(body)
        problems.check(notice["report"] not in notices,
                       f"report {notice['report']} was notified twice")
        notices[notice["report"]] = notice
    problems.check(sorted(notices) == list(range(1, reports + 1)),
                   f"notices of the reports {sorted(notices)}, expected 1 to {reports}")
    for laptop in laptops:
        notice = notices.get(laptop.report)
        if notice is None:
            continue
        problems.check(notice["computer"] == laptop.name and notice["problem"] == "" and
                       [(f["page"], f["text"]) for f in notice["findings"]] ==
                       shown_rows(laptop) and
                       notice["page"] == f"https://support.example/staff/reports/{laptop.report}",
                       f"the notice of report {laptop.report}: {notice}")
    damaged = notices.get(damaged_report)
    problems.check(damaged is not None and "damaged" in damaged["problem"] and
                   damaged["findings"] == [], f"the notice of the damaged report: {damaged}")


def register_spare(problems, pondrel, server, work):
    profile = json.loads(run_scenarios.DEFAULT_PROFILE.read_text(encoding="utf-8"))
    for change in [SPARE_IN_HALL_2, {"identity": {"computerName": "SPARE07"}}]:
        profile = run_scenarios.merge(profile, change)
    (work / "spare-login.json").write_text(json.dumps(profile), encoding="utf-8")
    done = subprocess.run([str(pondrel), "--profile", str(work / "spare-login.json"),
                           "--sandbox", str(work / "spare-login"), "--server", server.base],
                          capture_output=True, timeout=60)
    problems.check(done.returncode == 0 and "POST /morvane/pondrel.php 200" in server.log_text(),
                   f"pondrel did not register the spare laptop's login ({done.returncode}): "
                   f"{done.stderr.decode('utf-8', 'replace')}")


def main():
    morvane, pondrel, server_program = (pathlib.Path(a).resolve() for a in sys.argv[1:4])
    problems = Problems()
    work = pathlib.Path(tempfile.mkdtemp(prefix="mv-staff-insight-"))
    password = "insight-" + str(time.time_ns())
    receiver = Receiver()
    server = None
    try:
        server = Server(server_program, work, password, receiver.url())
        version = run_scenarios.program_version(morvane)
        server.set_config(run_scenarios.config_text(run_scenarios.DEFAULT_CONFIG,
                                                    server.base + "morvane/", version))
        laptops = []
        for number, (name, reachable, changes, row, facts) in enumerate(LAPTOPS, 1):
            laptop = Laptop(name, number)
            laptop.facts = facts
            run_laptop(problems, morvane, server, work, laptop, reachable, changes)
            problems.check(any(row in text for _, text in laptop.rows),
                           f"{name} (report {number}): the window showed no row with {row!r}: "
                           f"{laptop.rows}")
            laptops.append(laptop)
        damaged_report = len(laptops) + 1
        cut = laptops[0].document_bytes if laptops[0].document else b"{}"
        problems.check(upload_damaged(server, cut[:len(cut) // 2], version) == 200,
                       "the damaged upload was refused")
        register_spare(problems, pondrel, server, work)
        if problems:
            raise RuntimeError("the reports were not made")

        browser = signed_in_browser(problems, server, password)
        _, body = get_text(problems, browser, "/staff/reports")
        listed = {int(row[0]): row[3] for row in PageReader(body).table("") or []}
        expected = {laptop.report: laptop.name for laptop in laptops}
        expected[damaged_report] = DAMAGED
        problems.check(listed == expected, f"the report list: {listed}, expected {expected}")
        for laptop in laptops:
            check_report(problems, browser, laptop)
        today = datetime.datetime.now(datetime.timezone.utc).date()
        period = f"from={today - datetime.timedelta(days=1)}&to={today + datetime.timedelta(days=1)}"
        findings, _ = check_overview(problems, browser, laptops, damaged_report, period)
        check_exports(problems, browser, period, findings, damaged_report, damaged_report)
        check_webhook(problems, receiver, laptops, damaged_report)
    except Exception as e:  # noqa: BLE001  (explained with what was seen)
        problems.append(f"{type(e).__name__}: {e}")
    finally:
        if server:
            server.stop()
        receiver.close()
    if problems:
        print("FAILED staff insight")
        for p in problems:
            print("  " + p.replace("\n", "\n    "))
        if server:
            print("server log:\n" + server.log_text()[-4000:])
        print(f"work folder kept: {work}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("ok     staff insight")
    return 0


if __name__ == "__main__":
    sys.exit(main())
