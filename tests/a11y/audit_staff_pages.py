#!/usr/bin/env python3
"""The staff pages' accessibility audit: starts the support server (plain HTTP on
loopback, a data folder of its own), fills it with a few varied reports (a stopped
Schoolyear, a wrong time zone, a VPN, a damaged document, a description with a very long
web address, a registered spare laptop), signs in, and runs audit.mjs (axe-core in
headless Chromium) over every staff page at desktop and phone width.

usage: audit_staff_pages.py MORVANE_SERVER [--screens DIR]
Needs node and chromium, and `npm ci` done in this folder. Exit code 0 when no page has a
serious or critical finding and none is wider than the screen."""

import json
import pathlib
import re
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request
import uuid

HERE = pathlib.Path(__file__).resolve().parent
PASSWORD = "audit of the staff pages"


def document(computer, changes):
    doc = {
        "Morvane": "1.0.21.3", "ComputerName": computer,
        "System": {"Manufacturer": "LENOVO", "Model": "20XW"},
        "OS": "Microsoft Windows 11 Pro 10.0.22631",
        "TimeZone": "W. Europe Standard Time",
        "CurrentTime": {"Local": "2026-12-16 08:41:12", "Remote": "2026-12-16 08:41:10"},
        "IsAdmin": "1", "IsElevated": "0", "SchoolyearStatus": "running",
        "SchoolyearReachable": "1",
        "VirusScanner": {"Windows Defender ": {"enabled": "true", "up-to-date": "true"}},
        "VPN": {}, "IsVPNConnected": "0", "SSID": "eduroam",
    }
    doc.update(changes)
    return json.dumps(doc)


class Server:
    def __init__(self, program, work):
        hashed = subprocess.run([program, "--hash-password"], input=PASSWORD + "\n",
                                capture_output=True, text=True, check=True).stdout.strip()
        settings = work / "server.conf"
        settings.write_text(f"listen = 127.0.0.1:0\nplain-http = true\ndata = {work / 'data'}\n"
                            f"staff-password-hash = {hashed}\n", encoding="utf-8")
        self.process = subprocess.Popen([program, "--config", str(settings)],
                                        stdout=subprocess.PIPE, text=True)
        for line in self.process.stdout:
            found = re.search(r"listening on (http://\S+?)/?$", line.strip())
            if found:
                self.base = found.group(1)
                break
        else:
            raise RuntimeError("the server did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)

    def upload(self, computer, description, files):
        boundary = "----audit" + uuid.uuid4().hex
        body = b""
        for name, text in files:
            body += (f"--{boundary}\r\nContent-Disposition: form-data; name=\"files[]\"; "
                     f"filename=\"{name}\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                     ).encode() + text.encode() + b"\r\n"
        body += f"--{boundary}--\r\n".encode()
        request = urllib.request.Request(
            self.base + "/morvane/logfilesubmitter.php", data=body,
            headers={"Content-Type": "multipart/form-data; boundary=" + boundary,
                     "User-Agent": f"Brevold;1.0.21.3;{computer};084112"})
        urllib.request.urlopen(request, timeout=30).read()

    def sign_in(self):
        """The session cookie, as a Cookie header."""
        form = urllib.request.urlopen(self.base + "/staff/login", timeout=30)
        cookie = form.headers["Set-Cookie"].split(";")[0]
        token = cookie.split("=", 1)[1]

        class NoRedirect(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args, **kwargs):
                return None

        opener = urllib.request.build_opener(NoRedirect)
        data = urllib.parse.urlencode({"csrf": token, "password": PASSWORD}).encode()
        try:
            opener.open(urllib.request.Request(self.base + "/staff/login", data=data,
                                               headers={"Cookie": cookie}), timeout=60)
        except urllib.error.HTTPError as answer:
            if answer.code == 303:
                return answer.headers["Set-Cookie"].split(";")[0]
            raise
        raise RuntimeError("the sign-in was not answered with a redirect")


def fill(server):
    """Varied reports; the ids of two of them."""
    long_address = "https://exam.example.org/" + "very-long-path/" * 200
    cases = [
        ("HALL2-01", "Schoolyear says it cannot connect.", {"SchoolyearStatus": "stopped"}),
        ("HALL2-02", "The clock is an hour off. See " + long_address,
         {"TimeZone": "GMT Standard Time"}),
        ("HALL2-03", "No internet since the VPN started.",
         {"IsVPNConnected": "1", "VPN": {"Name": "Kaspersky VPN", "IPAddress": "[10.8.0.2]"}}),
        ("SPARE-04", "Spare laptop handed out.", {"Location": "Library", "SSID": "KVX"}),
    ]
    for computer, description, changes in cases:
        server.upload(computer, description, [
            (computer + ".address", "student@example.nl"),
            (computer + ".body", description + "\r\n"),
            (computer + ".json", document(computer, changes)),
            (computer + ".log", "08:41:12 INFO Start\r\n" * 50),
        ])
    server.upload("DAMAGED-05", "The document is cut off.", [
        ("DAMAGED-05.address", "student@example.nl"),
        ("DAMAGED-05.body", "The document is cut off.\r\n"),
        ("DAMAGED-05.json", '{"ComputerName": "DAMAGED-05", "OS": '),
    ])
    urllib.request.urlopen(urllib.request.Request(
        server.base + "/morvane/pondrel.php",
        data=b"date=2026-12-16&time=07:58:10&computername=SPARE-04&location=Library"
             b"&user=jdoe&usertype=admin"), timeout=30).read()


def main(argv):
    if len(argv) not in (2, 4) or (len(argv) == 4 and argv[2] != "--screens"):
        print(__doc__, file=sys.stderr)
        return 2
    program = argv[1]
    extra = argv[2:]
    with tempfile.TemporaryDirectory(prefix="morvane-audit-") as folder:
        server = Server(program, pathlib.Path(folder))
        try:
            fill(server)
            cookie = server.sign_in()
            pages = ["/staff/laptops", "/staff/overview", "/staff/reports", "/staff/reports/1",
                     "/staff/reports/2", "/staff/reports/5", "/staff/reports/2/files/3?view=1",
                     "/staff/logins"]
            # The sign-in page is seen without a session.
            signed_in = subprocess.run(["node", str(HERE / "audit.mjs"), server.base, cookie,
                                        *pages, *extra], cwd=HERE)
            signed_out = subprocess.run(["node", str(HERE / "audit.mjs"), server.base, "",
                                         "/staff/login", *extra], cwd=HERE)
        finally:
            server.stop()
    return 0 if signed_in.returncode == 0 and signed_out.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
