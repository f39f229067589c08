#!/usr/bin/env python3
"""Runs the headless scenarios: each one a machine profile (the default exam laptop with
a few changes), the support server's configuration, a script for the native `morvane`
program, and what the run must show in its transcript, its log, its registry and its
diagnose document.

usage: run_scenarios.py MORVANE_PROGRAM [--window MORVANE_SIM_EXE] SCENARIO.json...
With --window each scenario also runs in the real Windows window under Wine (the test
build MorvaneSim.exe, whose script driver acts through window messages; WINEPREFIX and
DISPLAY come from the caller), must hold there too, and must give the same transcript
as the headless run.
Exit code 0 when every scenario holds, 1 otherwise; each failure is explained."""

import copy
import datetime
import difflib
import http.server
import json
import os
import pathlib
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_PROFILE = ROOT / "profiles" / "exam-laptop.json"
# The support server's configuration when a scenario changes nothing: the running
# version, Schoolyear as installed on the default laptop, spare laptops named SPARE<n>.
DEFAULT_CONFIG = {
    "diagnose": {"Version": "{version}", "LogLevel": "7", "AutoUpdate": "0",
                 "Download": "{server}downloads/Morvane-setup.exe"},
    "Schoolyear": {"Version": "3.9.4.0", "AutoUpdate": "0",
                   "Download": "{server}downloads/Schoolyear-setup.exe",
                   "TestURL": "https://exams.example.org/test"},
    "Spares": {"SparesLabel": "SPARE#", "SendReport": "0"},
    "Browser": {"AutoUpdate": "0"},
}
LOG_FOLDER = "C:\\Users\\s2318845\\AppData\\Local\\KVXMorvane\\log"
OUTBOX = "C:\\Users\\s2318845\\AppData\\Local\\KVXMorvane\\outbox"
# A report code as the program shows it: Crockford's base 32, no I, L, O, U.
CODE = r"[0-9A-HJKMNP-TV-Z]{4}-[0-9A-HJKMNP-TV-Z]{4}"
# Items of these lists are matched by these members when a change names them.
IDENTITY = ("name", "key", "path", "commandLine", "target")


def merge(base, change):
    """RFC 7386 merge of `change` into `base`, with one addition: a list whose items are
    objects is merged item by item, matched by their identifying member (a service by
    "name", a registry key by "key", a file by "path", ...); an item with "$delete": true
    removes its match, and unmatched items are appended. A "$replace" list replaces."""
    if isinstance(change, dict) and "$replace" in change:
        return copy.deepcopy(change["$replace"])
    if isinstance(base, dict) and isinstance(change, dict):
        out = dict(base)
        for k, v in change.items():
            if v is None:
                out.pop(k, None)
            else:
                out[k] = merge(base.get(k), v)
        return out
    if isinstance(base, list) and isinstance(change, list) and all(
            isinstance(i, dict) for i in base + change):
        out = list(base)
        for item in change:
            ident = next((k for k in IDENTITY if k in item), None)
            idx = next((n for n, old in enumerate(out)
                        if ident and old.get(ident) == item[ident]
                        and old.get("root") == item.get("root", old.get("root"))), None)
            if item.get("$delete"):
                if idx is not None:
                    out.pop(idx)
            elif idx is None:
                out.append(item)
            else:
                out[idx] = merge(out[idx], item)
        return out
    return copy.deepcopy(change)


class Server:
    """The support server as far as the scenarios need it: the configuration text and
    downloads, on loopback, plain HTTP. A report is stored once by its code, as the real
    server does. `upload_mode` plays trouble: "refuse" answers 503, "drop" stores the
    report and cuts the connection before the answer (the answer is lost)."""

    def __init__(self, config_text, downloads):
        outer = self
        self.requests = []
        self.uploads = []  # the file names of each report upload
        self.stored = []  # the code of each report stored ("" for one without)
        self.upload_mode = "up"
        self.config_text = config_text

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                outer.requests.append(self.path)
                path = self.path.split("?")[0]
                if path.endswith("/showconfig.php") and outer.config_text is not None:
                    body = outer.config_text.encode("utf-8")
                elif path in downloads:
                    body = downloads[path]
                else:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                body = self.rfile.read(length)
                path = self.path.split("?")[0]
                if not path.endswith("/logfilesubmitter.php"):
                    self.send_error(404)
                    return
                names = re.findall(rb'name="files\[\]"; filename="([^"]*)"', body)
                outer.uploads.append([n.decode("utf-8", "replace") for n in names])
                if outer.upload_mode == "refuse":
                    self.send_error(503)
                    return
                code = re.search(rb'"ReportCode":"([^"]*)"', body)
                code = code.group(1).decode() if code else ""
                if not code or code not in outer.stored:
                    outer.stored.append(code)
                if outer.upload_mode == "drop":
                    self.close_connection = True
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                self.send_response(200)
                self.send_header("Content-Length", "4")
                self.end_headers()
                self.wfile.write(b"null")

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def base(self):
        return f"http://127.0.0.1:{self.port}/"

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


class Listener:
    """Schoolyear's local service as the probe sees it: answers any HTTP request."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            try:
                conn.settimeout(2)
                conn.recv(65536)
                conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                             b"Connection: Upgrade\r\n\r\n")
            except OSError:
                pass
            finally:
                conn.close()

    def close(self):
        self.sock.close()


def program_version(program):
    """The four-part version of the build, from the project's CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r'MORVANE_VERSION\s+"?([0-9.]+)', text).group(1)


def config_text(config, base, version):
    """The configuration text the support server answers: the sections of `config` with
    "{server}" standing for the server's address `base` and "{version}" for `version`."""
    text = "".join(f"[{section}]\r\n" + "".join(f"{k}={v}\r\n" for k, v in keys.items())
                   for section, keys in config.items())
    return text.replace("{server}", base).replace("{version}", version)


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def find_in_order(lines, wanted, what):
    """Each wanted text must be a substring of a line, the lines in the wanted order
    (two texts may be found in the same line)."""
    problems = []
    pos = 0
    for text in wanted:
        hit = next((n for n in range(pos, len(lines)) if text in lines[n]), None)
        if hit is None:
            earlier = any(text in line for line in lines[:pos])
            problems.append(f"{what}: missing{' (only earlier)' if earlier else ''}: {text}")
        else:
            pos = hit
    return problems


def sandbox_path(sandbox, windows_path):
    """The sandbox file of a Windows path (drive letter folders, case-insensitive)."""
    m = re.match(r"^([A-Za-z]):\\(.*)$", windows_path)
    node = sandbox / m.group(1).lower()
    for part in [p for p in m.group(2).split("\\") if p]:
        if not node.is_dir():
            return node / part
        match = next((c for c in node.iterdir() if c.name.lower() == part.lower()), None)
        node = match if match is not None else node / part
    return node


def outbox_folder(sandbox):
    """The outbox in the sandbox, also before the laptop's first run made its folders."""
    return sandbox.joinpath("c", *OUTBOX.split("\\")[1:])


def utc_stamp(days):
    """The outbox's stamp of now (UTC) plus `days`, "yyyymmddhhnnss"."""
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=days)
    return moment.strftime("%Y%m%d%H%M%S")


def prepare_outbox(sandbox, run):
    """Puts reports into the laptop's outbox before a run: `queued` whole entries (queued
    yesterday, the oldest first, codes Q001-TEST, Q002-TEST, ...) and the `outboxFiles` as
    they are given (paths relative to the outbox, "{stamp:N}" standing for the stamp of N
    days from now), for damaged entries."""
    folder = outbox_folder(sandbox)
    stamps = {}  # one stamp per offset, so the files of one entry share their folder
    for n in range(1, run.get("queued", 0) + 1):
        code = f"Q{n:03d}-TEST"
        entry = folder / f"{utc_stamp(-1 + n / 1440)}-{code.replace('-', '')}"
        entry.mkdir(parents=True, exist_ok=True)
        files = {f"QUEUED{n}.json": f'{{"ReportCode":"{code}"}}',
                 f"QUEUED{n}.log": f"queued report {n}\r\n"}
        manifest = f"Code={code}\r\n"
        for name, text in files.items():
            (entry / name).write_text(text, encoding="utf-8")
            manifest += f"File={len(text.encode())} {name}\r\n"
        (entry / "report.txt").write_text(manifest, encoding="utf-8")
    for path, text in run.get("outboxFiles", {}).items():
        path = re.sub(r"\{stamp:(-?\d+)\}",
                      lambda m: stamps.setdefault(m.group(1), utc_stamp(int(m.group(1)))), path)
        target = folder.joinpath(*path.split("\\"))
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(text, encoding="utf-8")


WINE = "/usr/lib/wine/wine64"


def windows_path(path):
    """A Linux path as Wine's programs see it: on the Z: drive."""
    return "Z:" + str(path).replace("/", "\\")


class Native:
    """Runs the native morvane: the headless window."""

    env = None  # the runner's own

    def __init__(self, program):
        self.program = program

    def command(self, profile, sandbox, script, args):
        return [str(self.program), "--profile", str(profile), "--sandbox", str(sandbox)] + \
            args + ["--script", str(script)]


class Window:
    """Runs MorvaneSim.exe under Wine: the real window, driven by the same script."""

    # Wine's own errors go to stderr, which a failed run shows: a run that ends without a
    # transcript can only be explained by them.
    env = dict(os.environ, WINEDEBUG="-all,err+all")

    def __init__(self, exe):
        self.program = exe

    def command(self, profile, sandbox, script, args):
        return [WINE, str(self.program), "--profile", windows_path(profile),
                "--sandbox", windows_path(sandbox)] + args + \
            ["--script", windows_path(script), "--window"]


def run_scenario(program, file, window=None):
    """The scenario's problems: its runs in the headless window and, with `window`, in
    the real window too, whose transcripts must equal the headless ones."""
    problems, transcripts = play(Native(program), file)
    if window is None or problems:
        return problems
    window_problems, window_transcripts = play(Window(window), file)
    problems += ["window: " + p for p in window_problems]
    if not window_problems:
        for number, (headless, real) in enumerate(zip(transcripts, window_transcripts), 1):
            headless, real = comparable(headless), comparable(real)
            if headless != real:
                diff = "\n".join(difflib.unified_diff(
                    headless.splitlines(), real.splitlines(), "headless", "window", lineterm=""))
                problems.append(f"run {number}: the window's transcript differs:\n{diff}")
    return problems


def comparable(transcript):
    """The transcript without what differs from run to run or between the platforms'
    HTTP clients (curl natively, WinHTTP on Windows): the log lines' times, loopback
    ports, and how a failed request names its failure."""
    transcript = re.sub(r"\d{4}-\d{2}-\d{2};\d{2}:\d{2}:\d{2}", "<time>", transcript)
    transcript = re.sub(r"127\.0\.0\.1:\d+", "127.0.0.1:<port>", transcript)
    transcript = re.sub(r"\b" + CODE + r"\b", "<code>", transcript)
    return re.sub(r"(?m)^(log .*?)\w+Error; .*$", r"\1<failure>", transcript)


def play(launcher, file):
    """Runs the scenario's runs with `launcher`; its problems and the transcripts."""
    spec = json.loads(file.read_text(encoding="utf-8"))
    program = launcher.program
    problems = []
    transcripts = []
    work = pathlib.Path(tempfile.mkdtemp(prefix="mv-scenario-"))
    server = listener = None
    try:
        profile = merge(json.loads(DEFAULT_PROFILE.read_text(encoding="utf-8")),
                        spec.get("profile", {}))
        profile_file = work / "profile.json"
        profile_file.write_text(json.dumps(profile, indent=1), encoding="utf-8")
        sandbox = work / "sandbox"
        downloads = {k: v.encode("utf-8") for k, v in spec.get("downloads", {}).items()}
        if spec.get("config", {}) is not None:
            config = merge(DEFAULT_CONFIG, spec.get("config", {}))
            server = Server(None, downloads)
            base = server.base()
            server.config_text = config_text(config, base, program_version(program))
        else:
            base = f"http://127.0.0.1:{closed_port()}/"
        args = ["--server", base]
        if spec.get("schoolyear") == "reachable":
            listener = Listener()
            args += ["--schoolyear-websocket", f"ws://127.0.0.1:{listener.port}"]
        else:
            args += ["--schoolyear-websocket", f"ws://127.0.0.1:{closed_port()}"]
        runs = spec.get("runs", [spec])
        shown = []  # the report codes the student was shown, run after run
        for number, run in enumerate(runs, 1):
            prepare_outbox(sandbox, run)
            run_args = list(args)
            mode = run.get("server", "up")
            if server:
                server.upload_mode = mode
            if mode == "down":
                run_args[1] = f"http://127.0.0.1:{closed_port()}/"
            script = work / f"script{number}.txt"
            lines = "\n".join(run.get("script", [])) + "\n"
            lines = lines.replace("{logfolder}", LOG_FOLDER)
            if "{document}" in lines:
                earlier = sorted(p.name for p in (sandbox / "c").rglob("*.json")
                                 if p.parent.name == "log")
                lines = lines.replace("{document}", earlier[-1] if earlier else "none.json")
            script.write_text(lines, encoding="utf-8")
            command = launcher.command(profile_file, sandbox, script,
                                       run_args + run.get("args", []))
            done = subprocess.run(command, capture_output=True, timeout=120, env=launcher.env)
            out = done.stdout.decode("utf-8", "replace").replace("\r\n", "\n")
            transcripts.append(out)
            err = done.stderr.decode("utf-8", "replace")
            label = f"run {number}" if len(runs) > 1 else "run"
            if done.returncode != run.get("exitCode", 0):
                problems.append(f"{label}: exit code {done.returncode}; stderr: {err.strip()}")
            lines = out.splitlines()
            shown += re.findall(r"[Yy]our report code(?: is|:) (" + CODE + ")", out)
            code = shown[-1] if shown else "<no code shown>"
            problems += find_in_order(lines, [t.replace("{code}", code)
                                              for t in run.get("expect", [])],
                                      f"{label} transcript")
            for text in run.get("absent", []):
                if any(text in line for line in lines):
                    problems.append(f"{label} transcript: unexpected: {text}")
            for text in run.get("once", []):
                count = sum(text in line for line in lines)
                if count != 1:
                    problems.append(f"{label} transcript: {count} lines with: {text}")
            logs = sorted((sandbox / "c").rglob("*.log"))
            log_lines = []
            for log in logs:
                if log.parent.name == "log":
                    log_lines += log.read_text(encoding="cp1252", errors="replace").splitlines()
            problems += find_in_order(log_lines, [t.replace("{code}", code)
                                                  for t in run.get("log", [])], f"{label} log")
            if "stored" in run:
                got = server.stored if server else []
                if got != [c.replace("{code}", code) for c in run["stored"]]:
                    problems.append(f"{label}: reports stored with the codes {got}, expected "
                                    f"{run['stored']} (the code shown last: {code})")
            if "outbox" in run:
                folder = outbox_folder(sandbox)
                left = sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []
                if len(left) != run["outbox"]:
                    problems.append(f"{label}: the outbox holds {left}, expected "
                                    f"{run['outbox']} entries")
            if "uploads" in run:
                got = server.uploads if server else []
                if len(got) != len(run["uploads"]):
                    problems.append(f"{label}: {len(got)} report uploads, expected "
                                    f"{len(run['uploads'])}: {got}")
                for files, wanted in zip(got, run["uploads"]):
                    endings = [next((e for e in wanted if f.endswith(e)), f) for f in files]
                    if endings != wanted:
                        problems.append(f"{label}: report files {files}, expected {wanted}")
                server.uploads.clear() if server else None
            for drive, wanted in run.get("driveFiles", {}).items():
                problems += check_drive(sandbox, drive, [w.replace("{code}", code)
                                                         for w in wanted], label)
            for path, wanted in run.get("zips", {}).items():
                problems += check_zip(sandbox_path(sandbox, path.replace("{code}", code)),
                                      wanted, code, label)
            for text in run.get("logAbsent", []):
                if any(text in line for line in log_lines):
                    problems.append(f"{label} log: unexpected: {text}")
            documents = sorted(p for p in (sandbox / "c").rglob("*.json")
                               if p.parent.name == "log")
            doc = run.get("document")
            if doc == "none" and documents:
                problems.append(f"{label}: a diagnose document was written: {documents}")
            elif isinstance(doc, dict):
                if not documents:
                    problems.append(f"{label}: no diagnose document")
                else:
                    problems += check_document(documents[-1], doc, label)
            if problems:
                problems.append(f"{label} transcript was:\n" + out + ("\nstderr:\n" + err) +
                                "\nthe laptop's log ends:\n" + "\n".join(log_lines[-20:]) +
                                f"\nthe work folder is kept: {work}")
                break
    finally:
        if server:
            server.close()
        if listener:
            listener.close()
        if not problems:
            shutil.rmtree(work, ignore_errors=True)
    return problems, transcripts


def check_drive(sandbox, drive, wanted, label):
    """The files on a drive of the laptop (a USB stick) are exactly `wanted`, by name."""
    folder = sandbox / drive.lower()
    got = sorted(p.name for p in folder.iterdir()) if folder.is_dir() else []
    if got != sorted(wanted):
        return [f"{label}: drive {drive}: holds {got}, expected {sorted(wanted)}"]
    return []


def check_zip(path, wanted, code, label):
    """A report saved as a file: a zip whose entries end as `wanted["entries"]` do, in that
    order, whose every entry reads back whole, and whose README.txt holds `wanted["readme"]`."""
    import zipfile
    if not path.is_file():
        return [f"{label}: no file {path.name}"]
    try:
        with zipfile.ZipFile(path) as z:
            bad = z.testzip()
            names = z.namelist()
            readme = z.read("README.txt").decode("utf-8") if "README.txt" in names else ""
    except (zipfile.BadZipFile, OSError) as e:
        return [f"{label}: {path.name} is no whole zip: {e}"]
    problems = []
    if bad is not None:
        problems.append(f"{label}: {path.name}: entry {bad} is damaged")
    endings = [next((e for e in wanted.get("entries", []) if n.endswith(e)), n) for n in names]
    if endings != wanted.get("entries", []):
        problems.append(f"{label}: {path.name} holds {names}, expected {wanted['entries']}")
    for text in wanted.get("readme", []):
        if text.replace("{code}", code) not in readme:
            problems.append(f"{label}: README.txt lacks: {text}\n{readme}")
    return problems


def check_document(path, expected, label):
    problems = []
    raw = path.read_bytes()
    if raw.startswith(b"\xef\xbb\xbf"):
        problems.append(f"{label} document: starts with a byte order mark")
    tool = subprocess.run([sys.executable, "-m", "json.tool", str(path)], capture_output=True)
    if tool.returncode != 0:
        problems.append(f"{label} document: json.tool rejects it: {tool.stderr.decode()}")
        return problems
    pairs = json.loads(raw.decode("utf-8"), object_pairs_hook=lambda p: p)
    keys = [k for k, _ in pairs]
    if "keys" in expected and keys != expected["keys"]:
        problems.append(f"{label} document: keys {keys}")
    def as_pairs(value):
        """An expected object as the document's pairs: its order counts."""
        if isinstance(value, dict):
            return [(k, as_pairs(v)) for k, v in value.items()]
        return value

    for key, value in expected.get("values", {}).items():
        found = [v for k, v in pairs if k == key]
        if not found or found[0] != as_pairs(value):
            problems.append(f"{label} document: {key} is {found[:1]}, expected {value!r}")
    return problems


def main():
    program = pathlib.Path(sys.argv[1])
    names = sys.argv[2:]
    window = None
    if names[:1] == ["--window"]:
        window = pathlib.Path(names[1]).resolve()
        names = names[2:]
    failed = 0
    for name in names:
        file = pathlib.Path(name)
        problems = run_scenario(program, file, window)
        if problems:
            failed += 1
            print(f"FAILED {file.stem}")
            for p in problems:
                print("  " + p.replace("\n", "\n    "))
        else:
            print(f"ok     {file.stem}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
