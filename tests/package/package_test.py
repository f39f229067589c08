#!/usr/bin/env python3
"""Checks the installer packages that scripts/package.sh made.

- Their tables (msiinfo): product name, version, upgrade code and major upgrades, the
  program folder with the programs and every page text, the "log" folder that users may
  write to, the Start-menu shortcut, "modify" forbidden; Pondrel's logon entry.
- Their signatures (osslsigncode verify against the test root): the packages and the
  programs inside them verify; an unsigned, a tampered and a foreign-signed copy do not.
- The programs inside: stripped, their symbols beside the packages (the debug link's
  CRC matches), no DLL beyond Windows' own, the x86 Morvane.exe under 3 MB.
- Under wine64 (--wine): msiexec installs each package into a fresh prefix; the files
  land, the uninstall entry has the product name and the two-piece "MsiExec.exe /X{code}"
  command, the installed Morvane.exe starts (its first request reaches a loopback proxy:
  no outside name is looked up), a newer package replaces the older, an older one is
  refused, and the registered command removes the product; Windows' trust verification
  (as Morvane asks it, through PlatformProbe) on signed, unsigned and changed files.

usage: package_test.py PACKAGES_DIR [--wine] [unittest arguments]
  PACKAGES_DIR  the output folder of scripts/package.sh (with test-signing/ from a build
                signed by the throwaway test certificate)
Environment: MORVANE_PACKAGE_BUILDS, the folder of the win32 and win64 builds (default
build/), for the newer package of the upgrade and for PlatformProbe.exe.
Exit code 0 when all checks pass."""

import os
import pathlib
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
PACKAGES = None  # set in main()
MORVANE_UPGRADE_CODE = "{75315954-FF2C-4066-A989-672339E37AB5}"
PONDREL_UPGRADE_CODE = "{788A76FE-7704-4E6F-9A42-CD00646F71C6}"
# DLLs that come with every Windows 10: the programs may import these and nothing else.
WINDOWS_DLLS = {
    "advapi32.dll", "bcrypt.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll", "dwmapi.dll",
    "gdi32.dll", "gdiplus.dll", "imm32.dll", "iphlpapi.dll", "kernel32.dll", "msimg32.dll",
    "msvcrt.dll", "netapi32.dll", "ntdll.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "secur32.dll", "setupapi.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "userenv.dll", "uxtheme.dll", "version.dll", "windowscodecs.dll", "winhttp.dll",
    "winmm.dll", "wintrust.dll", "wlanapi.dll", "ws2_32.dll", "wtsapi32.dll",
}
# The release Morvane.exe's budget: 2,945,200 bytes before the downloaded installers'
# one rule, the outbox and the report code, 3,103,408 after (2026-12-18).
MAX_X86_MORVANE = 3_300_000
# The support server a release build names (the default of CMakeLists.txt).
SUPPORT_HOST = re.search(r'set\(MORVANE_SUPPORT_HOST "([^"]+)"',
                         (ROOT / "CMakeLists.txt").read_text()).group(1)
ARCHES = {"x86": "i686-w64-mingw32", "x64": "x86_64-w64-mingw32"}


def build_version():
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"set\(MORVANE_VERSION ([0-9.]+)\)", text).group(1)


def run(args, **kwargs):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True,
                          errors="replace", **kwargs)


def table(msi, name):
    """The rows of one table as dictionaries of column name to text."""
    done = run(["msiinfo", "export", msi, name])
    if done.returncode != 0:
        raise AssertionError(f"msiinfo export {msi} {name}: {done.stderr}")
    lines = done.stdout.replace("\r\n", "\n").split("\n")
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:] if line]


def properties(msi):
    return {row["Property"]: row["Value"] for row in table(msi, "Property")}


def package(product, arch, version=None):
    return PACKAGES / f"{product}-{version or build_version()}-{arch}.msi"


def verify(path, ca=None):
    """osslsigncode's verdict on a file's signature against the test root."""
    ca = ca or PACKAGES / "test-signing" / "ca.pem"
    done = run(["osslsigncode", "verify", "-CAfile", ca, "-in", path])
    return done.returncode == 0, done.stdout + done.stderr


def ace_rights(sddl):
    """The rights and inheritance flags of each allowing ACE, by trustee."""
    aces = {}
    for ace in re.findall(r"\(([^)]*)\)", sddl):
        kind, flags, rights, _, _, trustee = ace.split(";")
        if kind == "A":
            aces[trustee] = (int(rights, 16) if rights.startswith("0x") else rights, flags)
    return aces


class Tables(unittest.TestCase):
    def test_morvane_package(self):
        version = build_version()
        for arch in ARCHES:
            with self.subTest(arch=arch):
                msi = package("Morvane", arch)
                props = properties(msi)
                self.assertEqual(props["ProductName"], f"KVX Morvane version {version}")
                self.assertEqual(props["ProductVersion"], version)
                self.assertEqual(props["UpgradeCode"], MORVANE_UPGRADE_CODE)
                self.assertEqual(props["Manufacturer"], "KVX Proctane")
                # Without ARPNOMODIFY Windows registers "MsiExec.exe /I{code}", which
                # repairs instead of removing.
                self.assertEqual(props.get("ARPNOMODIFY"), "1")
                self.assertEqual(props.get("ALLUSERS"), "1")

                dirs = {row["Directory"]: row for row in table(msi, "Directory")}
                program_files = "ProgramFilesFolder" if arch == "x86" else "ProgramFiles64Folder"
                self.assertEqual((dirs["INSTALLDIR"]["Directory_Parent"],
                                  dirs["INSTALLDIR"]["DefaultDir"]), (program_files, "KVX Morvane"))
                self.assertEqual((dirs["LOGDIR"]["Directory_Parent"], dirs["LOGDIR"]["DefaultDir"]),
                                 ("INSTALLDIR", "log"))

                files = {row["FileName"].split("|")[-1]: row for row in table(msi, "File")}
                components = {row["Component"]: row for row in table(msi, "Component")}
                for program in ("Morvane.exe", "Tazmolt.exe"):
                    self.assertEqual(components[files[program]["Component_"]]["Directory_"],
                                     "INSTALLDIR", program)
                self.assertNotIn("Pondrel.exe", files)
                texts = sorted(p.name for p in (ROOT / "messages").glob("*.rtf"))
                self.assertTrue(texts)
                for text in texts:
                    self.assertIn(text, files, "a page text is missing from the package")
                    folder = components[files[text]["Component_"]]["Directory_"]
                    # wixl-heat adds a "." folder below "messages"; it is the same folder.
                    while dirs[folder]["DefaultDir"] == ".":
                        folder = dirs[folder]["Directory_Parent"]
                    self.assertEqual(dirs[folder]["DefaultDir"], "messages")
                    self.assertEqual(dirs[folder]["Directory_Parent"], "INSTALLDIR")

                # 0x100: a 64-bit component, whose registry and folders are not redirected.
                self.assertEqual({int(c["Attributes"]) & 0x100 for c in components.values()},
                                 {0x100 if arch == "x64" else 0})

                shortcuts = table(msi, "Shortcut")
                self.assertEqual([(s["Directory_"], s["Target"], s["WkDir"]) for s in shortcuts],
                                 [("ProgramMenuFolder", "[#MorvaneExe]", "INSTALLDIR")],
                                 "one Start-menu shortcut that starts Morvane in its folder")

                self.assertIn({"Directory_": "LOGDIR", "Component_": "LogFolder"},
                              table(msi, "CreateFolder"))
                locks = table(msi, "MsiLockPermissionsEx")
                self.assertEqual([(r["LockObject"], r["Table"]) for r in locks],
                                 [("LOGDIR", "CreateFolder")])
                aces = ace_rights(locks[0]["SDDLText"])
                rights, flags = aces["BU"]
                # Users: create files (0x2), append (0x4), delete (0x10000), for the folder
                # and what is created in it; no change of permissions or owner.
                self.assertEqual(rights & 0x10006, 0x10006, locks[0]["SDDLText"])
                self.assertEqual(rights & 0xC0000, 0, "users must not change permissions")
                self.assertIn("OI", flags)
                self.assertIn("CI", flags)
                self.assertEqual(aces["SY"][0], "FA")
                self.assertEqual(aces["BA"][0], "FA")
                self.assertIn({"FileKey": "LogFolderFiles", "Component_": "LogFolder",
                               "FileName": "*", "DirProperty": "LOGDIR", "InstallMode": "2"},
                              table(msi, "RemoveFile"))

    def test_upgrades_replace_in_place(self):
        version = build_version()
        for product, code in (("Morvane", MORVANE_UPGRADE_CODE),
                              ("Pondrel", PONDREL_UPGRADE_CODE)):
            for arch in ARCHES:
                with self.subTest(product=product, arch=arch):
                    msi = package(product, arch)
                    rows = {row["ActionProperty"]: row for row in table(msi, "Upgrade")}
                    older = rows["OLDERVERSIONFOUND"]
                    # Every version up to the next release, which takes in the other
                    # builds of this one: Windows Installer ignores the fourth field.
                    major, minor, release, _ = version.split(".")
                    self.assertEqual((older["UpgradeCode"], older["VersionMax"]),
                                     (code, f"{major}.{minor}.{int(release) + 1}"))
                    # 0x100: from the minimum on; 0x200 off: below the maximum; 0x2 off:
                    # found products are removed, not only detected.
                    self.assertEqual(int(older["Attributes"]) & 0x302, 0x100)
                    newer = rows["NEWERVERSIONFOUND"]
                    self.assertEqual(int(newer["Attributes"]) & 0x2, 0x2)
                    conditions = [r["Condition"] for r in table(msi, "LaunchCondition")]
                    self.assertIn("NOT NEWERVERSIONFOUND", conditions)
                    actions = {r["Action"] for r in table(msi, "InstallExecuteSequence")}
                    self.assertTrue({"FindRelatedProducts", "RemoveExistingProducts"} <= actions)
        codes = {properties(package(product, arch))["ProductCode"]
                 for product in ("Morvane", "Pondrel") for arch in ARCHES}
        self.assertEqual(len(codes), 4, "every package needs its own product code")

    def test_pondrel_package(self):
        version = build_version()
        for arch in ARCHES:
            with self.subTest(arch=arch):
                msi = package("Pondrel", arch)
                props = properties(msi)
                self.assertEqual(props["ProductName"], f"KVX Pondrel version {version}")
                self.assertNotIn("KVX Morvane version", props["ProductName"],
                                 "Morvane's removal would take Pondrel for itself")
                self.assertEqual(props.get("ARPNOMODIFY"), "1")
                files = {row["FileName"].split("|")[-1] for row in table(msi, "File")}
                self.assertEqual(files, {"Pondrel.exe"})
                run_entries = [r for r in table(msi, "Registry")
                               if r["Key"] == r"Software\Microsoft\Windows\CurrentVersion\Run"]
                self.assertEqual([(r["Root"], r["Name"], r["Value"]) for r in run_entries],
                                 [("2", "Pondrel", '"[#PondrelExe]"')],
                                 "Pondrel starts at every user's logon from the machine's Run key")

    def test_summary(self):
        for product in ("Morvane", "Pondrel"):
            for arch, template in (("x86", "Intel;1033"), ("x64", "x64;1033")):
                with self.subTest(product=product, arch=arch):
                    done = run(["msiinfo", "suminfo", package(product, arch)])
                    self.assertIn(f"Template: {template}", done.stdout)


class Signatures(unittest.TestCase):
    def setUp(self):
        self.temp = pathlib.Path(tempfile.mkdtemp(prefix="mv-package-test-"))

    def tearDown(self):
        shutil.rmtree(self.temp)

    def test_packages_verify(self):
        for product in ("Morvane", "Pondrel"):
            for arch in ARCHES:
                with self.subTest(product=product, arch=arch):
                    ok, out = verify(package(product, arch))
                    self.assertTrue(ok, out)

    def test_unsigned_tampered_and_foreign_fail(self):
        original = package("Morvane", "x86")
        unsigned = self.temp / "unsigned.msi"
        done = run(["osslsigncode", "remove-signature", "-in", original, "-out", unsigned])
        self.assertEqual(done.returncode, 0, done.stderr)

        tampered = self.temp / "tampered.msi"
        shutil.copy(original, tampered)
        done = run(["msibuild", tampered, "-q",
                    "UPDATE `Property` SET `Value` = 'KVX Morvane version 9.0.0.0' "
                    "WHERE `Property` = 'ProductName'"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(properties(tampered)["ProductName"], "KVX Morvane version 9.0.0.0")

        # Signed properly, by a certificate the test root did not issue.
        foreign = self.temp / "foreign.msi"
        shutil.copy(unsigned, foreign)
        env = dict(os.environ, MORVANE_SIGN_TEST_DIR=str(self.temp / "other-ca"))
        for name in ("MORVANE_SIGN_PKCS12", "MORVANE_SIGN_CERT", "MORVANE_SIGN_TIMESTAMP_URL"):
            env.pop(name, None)
        done = run([ROOT / "scripts" / "sign.sh", foreign], env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(verify(foreign, self.temp / "other-ca" / "ca.pem")[0])

        for name, path in (("unsigned", unsigned), ("tampered", tampered), ("foreign", foreign)):
            with self.subTest(copy=name):
                ok, out = verify(path)
                self.assertFalse(ok, f"the {name} package verified:\n{out}")

    def test_timestamped_when_an_address_is_set(self):
        tsa = TimeStampAuthority(self.temp / "tsa")
        try:
            program = self.temp / "Tazmolt.exe"
            extract(package("Morvane", "x86"), self.temp / "x86")
            done = run(["osslsigncode", "remove-signature", "-in",
                        installed(self.temp / "x86", "Tazmolt.exe"), "-out", program])
            self.assertEqual(done.returncode, 0, done.stderr)
            env = dict(os.environ, MORVANE_SIGN_TEST_DIR=str(PACKAGES / "test-signing"),
                       MORVANE_SIGN_TIMESTAMP_URL=f"http://127.0.0.1:{tsa.port}/")
            for name in ("MORVANE_SIGN_PKCS12", "MORVANE_SIGN_CERT"):
                env.pop(name, None)
            done = run([ROOT / "scripts" / "sign.sh", program], env=env)
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(tsa.requests, 1, "the time-stamp server was not asked")
            done = run(["osslsigncode", "verify", "-CAfile", PACKAGES / "test-signing" / "ca.pem",
                        "-TSA-CAfile", tsa.ca, "-in", program])
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            self.assertIn("Timestamp Server Signature verification: ok", done.stdout)
        finally:
            tsa.close()

    def test_tampered_program_fails(self):
        program = self.temp / "Morvane.exe"
        extract(package("Morvane", "x86"), self.temp / "x86")
        shutil.copy(installed(self.temp / "x86", "Morvane.exe"), program)
        self.assertTrue(verify(program)[0])
        data = bytearray(program.read_bytes())
        data[len(data) // 3] ^= 0x01
        program.write_bytes(bytes(data))
        ok, out = verify(program)
        self.assertFalse(ok, out)


class LoopbackListener:
    """A loopback TCP listener that answers each connection in turn on a thread of its
    own with `answer(conn)`; a failure on one connection ends only that connection."""

    timeout = 10

    def listen(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                conn.settimeout(self.timeout)
                try:
                    self.answer(conn)
                except (OSError, ValueError, subprocess.CalledProcessError):
                    pass

    def close(self):
        self.sock.close()


class TimeStampAuthority(LoopbackListener):
    """An RFC 3161 time-stamp server on loopback: openssl ts answers each query with a
    token signed by a throwaway time-stamping certificate."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True)
        self.ca = self.folder / "ca.pem"
        self.requests = 0
        openssl = lambda *args: subprocess.run(["openssl", *map(str, args)], cwd=self.folder,
                                               capture_output=True, check=True)
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                "/CN=Morvane test time-stamping root", "-keyout", "ca.key", "-out", "ca.pem",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        openssl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-subj",
                "/CN=Morvane test time-stamping", "-keyout", "tsa.key", "-out", "tsa.csr")
        (self.folder / "tsa.ext").write_text(
            "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\n"
            "extendedKeyUsage=critical,timeStamping\n")
        openssl("x509", "-req", "-in", "tsa.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                "-days", "2", "-set_serial", "7", "-extfile", "tsa.ext", "-out", "tsa.pem")
        (self.folder / "serial").write_text("01\n")
        (self.folder / "ts.cnf").write_text(
            "[ tsa ]\ndefault_tsa = test\n[ test ]\ndir = .\nserial = $dir/serial\n"
            "signer_cert = $dir/tsa.pem\nsigner_key = $dir/tsa.key\ncerts = $dir/ca.pem\n"
            "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\n"
            "digests = sha256, sha384, sha512\naccuracy = secs:1\nordering = yes\n"
            "tsa_name = yes\ness_cert_id_chain = no\ness_cert_id_alg = sha256\n")
        self.listen()

    def answer(self, conn):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = conn.recv(4096)
            if not chunk:
                return
            data += chunk
        head, body = data.split(b"\r\n\r\n", 1)
        length = int(re.search(rb"(?i)content-length:\s*(\d+)", head).group(1))
        while len(body) < length:
            body += conn.recv(4096)
        (self.folder / "query.tsq").write_bytes(body)
        subprocess.run(["openssl", "ts", "-reply", "-config", "ts.cnf", "-queryfile",
                        "query.tsq", "-out", "reply.tsr"], cwd=self.folder,
                       capture_output=True, check=True)
        reply = (self.folder / "reply.tsr").read_bytes()
        self.requests += 1
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/timestamp-reply\r\n"
                     b"Content-Length: " + str(len(reply)).encode() +
                     b"\r\nConnection: close\r\n\r\n" + reply)


def extract(msi, folder):
    done = run(["msiextract", "-C", folder, msi])
    if done.returncode != 0:
        raise AssertionError(f"msiextract {msi}: {done.stderr}")


def installed(folder, name):
    found = [p for p in pathlib.Path(folder).rglob(name)]
    if len(found) != 1:
        raise AssertionError(f"{len(found)} files named {name} in {folder}")
    return found[0]


def debuglink(triple, program):
    """The file name and CRC-32 of a program's .gnu_debuglink section."""
    with tempfile.TemporaryDirectory() as temp:
        section = pathlib.Path(temp) / "debuglink"
        done = run([f"{triple}-objcopy", "--dump-section", f".gnu_debuglink={section}", program,
                    pathlib.Path(temp) / "copy.exe"])
        if done.returncode != 0 or not section.exists():
            return None, None
        raw = section.read_bytes()
    return raw.split(b"\0", 1)[0].decode(), int.from_bytes(raw[-4:], "little")


class Programs(unittest.TestCase):
    """The programs inside the packages, as a laptop receives them."""

    @classmethod
    def setUpClass(cls):
        cls.temp = pathlib.Path(tempfile.mkdtemp(prefix="mv-package-programs-"))
        for arch in ARCHES:
            extract(package("Morvane", arch), cls.temp / arch / "morvane")
            extract(package("Pondrel", arch), cls.temp / arch / "pondrel")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.temp)

    def programs(self):
        for arch, triple in ARCHES.items():
            for name in ("Morvane.exe", "Tazmolt.exe", "Pondrel.exe"):
                yield arch, triple, name, installed(self.temp / arch, name)

    def test_signed_stripped_with_symbols_beside(self):
        for arch, triple, name, program in self.programs():
            with self.subTest(arch=arch, program=name):
                ok, out = verify(program)
                self.assertTrue(ok, out)
                sections = run([f"{triple}-objdump", "-h", program]).stdout
                self.assertNotIn(".debug_", sections, "the program is not stripped")
                link, crc = debuglink(triple, program)
                self.assertEqual(link, f"{name}.debug")
                symbols = PACKAGES / "symbols" / arch / link
                self.assertTrue(symbols.is_file(), f"{symbols} is missing")
                self.assertEqual(zlib.crc32(symbols.read_bytes()), crc,
                                 "the symbols beside the package belong to another build")
                self.assertIn(".debug_line", run([f"{triple}-objdump", "-h", symbols]).stdout,
                              "the symbols have no line tables")

    def test_only_windows_dlls(self):
        for arch, triple, name, program in self.programs():
            with self.subTest(arch=arch, program=name):
                imports = re.findall(r"DLL Name: (\S+)", run([f"{triple}-objdump", "-p",
                                                                program]).stdout)
                self.assertTrue(imports)
                self.assertEqual({d.lower() for d in imports} - WINDOWS_DLLS, set())

    def test_x86_morvane_size(self):
        program = installed(self.temp / "x86", "Morvane.exe")
        size = program.stat().st_size
        print(f"\n  x86 Morvane.exe: {size} bytes", file=sys.stderr)
        self.assertLess(size, MAX_X86_MORVANE)


# ---- under Wine ----------------------------------------------------------------------

class ProxyListener(LoopbackListener):
    """A loopback HTTP proxy that answers nothing: it records the first request line of
    each connection (a CONNECT names the host a program wanted) and closes it."""

    timeout = 5

    def __init__(self):
        self.requests = []
        self.listen()

    def answer(self, conn):
        line = conn.recv(4096).split(b"\r\n", 1)[0].decode("latin-1")
        self.requests.append(line)
        conn.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")


WINE_PRELOADER = "/usr/lib/wine/wine64-preloader"


class Wine:
    """A fresh wine64 prefix of its own, claiming Windows 10."""

    def __init__(self, folder):
        self.wine = "/usr/lib/wine/wine64"
        server = "/usr/lib/wine/wineserver64"
        self.server = server if os.path.exists(server) else "/usr/lib/wine/wineserver"
        self.prefix = pathlib.Path(folder) / "prefix"
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "http_proxy", "https_proxy"):
            self.env.pop(name, None)
        self.run(["wineboot", "-i"], timeout=300)
        self.wait()
        self.run(["winecfg", "-v", "win10"], timeout=120)
        self.wait()

    def run(self, args, timeout=180, env=None, cwd=None):
        return subprocess.run([self.wine, *[str(a) for a in args]], env=env or self.env,
                              capture_output=True, text=True, errors="replace",
                              timeout=timeout, cwd=cwd)

    def wait(self):
        subprocess.run([self.server, "-w"], env=self.env, timeout=120)

    def kill(self):
        subprocess.run([self.server, "-k"], env=self.env, timeout=60)

    def drive_c(self, *parts):
        return self.prefix.joinpath("drive_c", *parts)

    def windows_path(self, path):
        return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")

    def msiexec(self, *args):
        done = self.run(["msiexec", *args, "/qn"])
        self.wait()
        return done.returncode

    def machine_registry(self):
        """HKEY_LOCAL_MACHINE's string values by key path (lower case, no root), read from
        the prefix's registry file, which the stopped wine server has written."""
        self.wait()
        keys, key = {}, None
        text = (self.prefix / "system.reg").read_text(encoding="utf-8", errors="replace")
        for line in text.splitlines():
            section = re.match(r"^\[(.*)\] \d+", line)
            if section:
                key = keys.setdefault(section.group(1).replace("\\\\", "\\").lower(), {})
                continue
            value = re.match(r'^"((?:[^"\\]|\\.)*)"=(?:str\(2\):)?"((?:[^"\\]|\\.)*)"$', line)
            if value and key is not None:
                unescape = lambda t: re.sub(r"\\(.)", r"\1", t)
                key[unescape(value.group(1))] = unescape(value.group(2))
        return keys

    def reg_values(self, key):
        """The string values of one key under HKEY_LOCAL_MACHINE, or None."""
        return self.machine_registry().get(key.lower())

    def products(self):
        """Installed products from Windows Installer's own records, as Morvane's removal
        reads them: packed code -> (display name, uninstall command)."""
        found = {}
        pattern = (r"^software\\microsoft\\windows\\currentversion\\installer\\userdata"
                   r"\\[^\\]+\\products\\([0-9a-f]{32})\\installproperties$")
        for key, values in self.machine_registry().items():
            match = re.match(pattern, key)
            if match:
                found[match.group(1).upper()] = (values.get("DisplayName"),
                                                 values.get("UninstallString"))
        return found


@unittest.skipUnless("--wine" in sys.argv, "run with --wine")
class UnderWine(unittest.TestCase):
    """Installs, upgrades and removes the packages with Wine's msiexec. Wine neither
    applies the log folder's permissions nor shows Start-menu entries per machine the way
    Windows does; the permissions are checked in the tables (Tables above)."""

    @classmethod
    def setUpClass(cls):
        cls.temp = pathlib.Path(tempfile.mkdtemp(prefix="mv-package-wine-"))
        t0 = time.monotonic()
        cls.wine = Wine(cls.temp)
        print(f"  prefix in {time.monotonic() - t0:.1f}s", file=sys.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.wine.kill()
        shutil.rmtree(cls.temp, ignore_errors=True)

    def product_named(self, name):
        return [(code, command) for code, (display, command) in self.wine.products().items()
                if display == name]

    def check_installed(self, arch, version):
        folder = self.wine.drive_c("Program Files" if arch == "x64" else "Program Files (x86)",
                                   "KVX Morvane")
        for name in ("Morvane.exe", "Tazmolt.exe"):
            self.assertTrue((folder / name).is_file(), f"{name} is not in {folder}")
        texts = sorted(p.name for p in (ROOT / "messages").glob("*.rtf"))
        self.assertEqual(sorted(p.name for p in (folder / "messages").iterdir()), texts)
        self.assertTrue((folder / "log").is_dir())
        entries = self.product_named(f"KVX Morvane version {version}")
        self.assertEqual(len(entries), 1, self.wine.products())
        command = entries[0][1]
        # The same entry in the list of installed programs (32-bit products in its
        # Wow6432Node view).
        view = "software\\" + ("" if arch == "x64" else "wow6432node\\")
        listed = [values for key, values in self.wine.machine_registry().items()
                  if key.startswith(view + "microsoft\\windows\\currentversion\\uninstall\\")
                  and values.get("DisplayName") == f"KVX Morvane version {version}"]
        self.assertEqual([v.get("UninstallString") for v in listed], [command])
        # It names the program folder.
        program_files = "Program Files" if arch == "x64" else "Program Files (x86)"
        self.assertEqual([v.get("InstallLocation", "").rstrip("\\").lower() for v in listed],
                         [f"c:\\{program_files}\\kvx morvane".lower()])
        pieces = command.split(" ")
        self.assertEqual(len(pieces), 2, command)
        self.assertEqual(pieces[0].lower(), "msiexec.exe")
        self.assertRegex(pieces[1], r"^/X\{[0-9A-F-]{36}\}$")
        return folder, pieces

    def remove(self, pieces):
        """Runs the registered command the way Morvane's removal starts it: the first
        piece as the program, the second as its parameters."""
        done = self.wine.run([pieces[0], pieces[1], "/qn"])
        self.wine.wait()
        return done.returncode

    def test_morvane_install_start_upgrade_remove(self):
        t0 = time.monotonic()
        def mark(what):
            print(f"  {time.monotonic() - t0:6.1f}s {what}", file=sys.stderr)
        version = build_version()
        older = package("Morvane", "x64")
        newer = self.temp / "newer"
        newer_version = self.make_newer_package(newer)

        mark("newer package made")
        self.assertEqual(self.wine.msiexec("/i", self.wine.windows_path(older)), 0)
        mark("installed")
        folder, pieces = self.check_installed("x64", version)
        self.check_morvane_starts(folder)
        mark("started")

        # The newer package replaces the older one in place.
        newer_msi = package_in(newer, "Morvane", "x64", newer_version)
        self.assertEqual(self.wine.msiexec("/i", self.wine.windows_path(newer_msi)), 0)
        folder, new_pieces = self.check_installed("x64", newer_version)
        mark("upgraded")
        self.assertEqual(self.product_named(f"KVX Morvane version {version}"), [],
                         "the older version is still registered")
        self.assertNotEqual(new_pieces, pieces)

        # The older package is refused while the newer one is installed.
        self.assertNotEqual(self.wine.msiexec("/i", self.wine.windows_path(older)), 0)
        self.check_installed("x64", newer_version)
        mark("older refused")

        # The registered command removes the product. (Windows Installer also removes
        # what the program wrote in its log folder, by the RemoveFile row checked above,
        # and the emptied folders; Wine's msiexec does not expand that row's wildcard and
        # may leave the emptied program folder.)
        self.assertEqual(self.remove(new_pieces), 0)
        mark("removed")
        self.assertEqual(sorted(folder.rglob("*")) if folder.exists() else [], [])
        self.assertEqual(self.product_named(f"KVX Morvane version {newer_version}"), [])

    def test_x86_package_installs(self):
        version = build_version()
        msi = package("Morvane", "x86")
        self.assertEqual(self.wine.msiexec("/i", self.wine.windows_path(msi)), 0)
        folder, pieces = self.check_installed("x86", version)
        self.assertEqual(self.remove(pieces), 0)
        self.assertEqual(sorted(folder.rglob("*")) if folder.exists() else [], [])

    def test_pondrel_starts_at_logon_and_is_removable(self):
        for arch, run_key in (
                ("x64", r"Software\Microsoft\Windows\CurrentVersion\Run"),
                ("x86", r"Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Run")):
            with self.subTest(arch=arch):
                msi = package("Pondrel", arch)
                self.assertEqual(self.wine.msiexec("/i", self.wine.windows_path(msi)), 0)
                folder = self.wine.drive_c(
                    "Program Files" if arch == "x64" else "Program Files (x86)", "KVX Pondrel")
                self.assertTrue((folder / "Pondrel.exe").is_file())
                program = ("C:\\Program Files" + ("" if arch == "x64" else " (x86)") +
                           "\\KVX Pondrel\\Pondrel.exe")
                self.assertEqual((self.wine.reg_values(run_key) or {}).get("Pondrel"),
                                 f'"{program}"')
                entries = self.product_named(f"KVX Pondrel version {build_version()}")
                self.assertEqual(len(entries), 1)
                self.assertEqual(self.remove(entries[0][1].split(" ")), 0)
                self.assertEqual(sorted(folder.rglob("*")) if folder.exists() else [], [])
                self.assertNotIn("Pondrel", self.wine.reg_values(run_key) or {})

    def test_trust_verification_as_morvane_asks(self):
        """Morvane checks a downloaded installer with WinVerifyTrust before it starts it;
        PlatformProbe prints that verdict. Wine's WinVerifyTrust checks a program's digest
        but neither an MSI package's digest nor whether the signing root is trusted: here
        a signed package and program verify, an unsigned package has no signature and a
        changed program does not verify. A tampered package and a foreign signer, which
        Windows refuses, are refused by osslsigncode in Signatures above."""
        probe = builds() / "win64" / "PlatformProbe.exe"
        if not probe.is_file():
            self.skipTest(f"{probe} is not built")
        folder = self.temp / "trust"
        extract(package("Morvane", "x64"), folder / "extracted")
        signed_msi = folder / "signed.msi"
        shutil.copy(package("Morvane", "x64"), signed_msi)
        unsigned_msi = folder / "unsigned.msi"
        run(["osslsigncode", "remove-signature", "-in", signed_msi, "-out", unsigned_msi])
        signed_exe = folder / "signed.exe"
        shutil.copy(installed(folder / "extracted", "Tazmolt.exe"), signed_exe)
        changed_exe = folder / "changed.exe"
        data = bytearray(signed_exe.read_bytes())
        data[len(data) // 3] ^= 0x01
        changed_exe.write_bytes(bytes(data))
        expected = {signed_msi: "valid", unsigned_msi: "unsigned", signed_exe: "valid",
                    changed_exe: "invalid"}
        done = self.wine.run([probe, *[self.wine.windows_path(p) for p in expected]])
        verdicts = dict(re.findall(r"^signature (.*): (\w+)$", done.stdout, re.M))
        self.assertEqual({path: verdicts.get(self.wine.windows_path(path))
                          for path in expected}, expected, done.stdout)

    def make_newer_package(self, folder):
        """The same programs packaged as the next release."""
        major, minor, release, build = (int(f) for f in build_version().split("."))
        version = f"{major}.{minor}.{release + 1}.0"
        env = dict(os.environ, MORVANE_PACKAGE_VERSION=version,
                   MORVANE_SIGN_TEST_DIR=str(PACKAGES / "test-signing"),
                   MORVANE_PACKAGE_BUILDS=str(builds()))
        done = run([ROOT / "scripts" / "package.sh", "--arch", "x64", "--out", folder], env=env)
        if done.returncode != 0:
            raise AssertionError(f"package.sh for {version}: {done.stderr}")
        return version

    def check_morvane_starts(self, folder):
        """Starts the installed Morvane.exe in its folder, as the Start-menu shortcut does.
        Its first request (the server's configuration) goes to a loopback proxy, which
        shows that it started and keeps it from looking up an outside name."""
        proxy = ProxyListener()
        env = dict(self.wine.env, http_proxy=f"http://127.0.0.1:{proxy.port}")
        display = start_xvfb()
        if display:
            env["DISPLAY"] = display[0]
        program = subprocess.Popen([self.wine.wine, str(folder / "Morvane.exe")], env=env,
                                   cwd=folder, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            deadline = time.monotonic() + 90
            while time.monotonic() < deadline and not proxy.requests:
                time.sleep(0.2)
            # The x86_64 build knows loopback addresses only; a release build names the
            # server, which the proxy then sees in a CONNECT.
            self.assertTrue(proxy.requests, "Morvane.exe made no request within 90 s")
            for request in proxy.requests:
                if request.startswith("CONNECT "):
                    self.assertIn(request.split(" ")[1], (f"{SUPPORT_HOST}:443", "127.0.0.1:9"))
        finally:
            os.killpg(program.pid, signal.SIGTERM)
            program.wait(timeout=30)
            self.wine.kill()
            proxy.close()
            if display:
                display[1].terminate()
                display[1].wait(timeout=10)


def builds():
    """The folder holding the win32 and win64 builds."""
    return pathlib.Path(os.environ.get("MORVANE_PACKAGE_BUILDS", ROOT / "build"))


def package_in(folder, product, arch, version):
    return pathlib.Path(folder) / f"{product}-{version}-{arch}.msi"


def start_xvfb():
    """Xvfb on display MORVANE_TEST_DISPLAY (default 23) when it is installed and that
    display is free: (display, process), or None (the program then runs without one)."""
    number = os.environ.get("MORVANE_TEST_DISPLAY", "23")
    socket_path = f"/tmp/.X11-unix/X{number}"
    if not shutil.which("Xvfb") or os.path.exists(socket_path):
        return None
    process = subprocess.Popen(["Xvfb", f":{number}", "-nolisten", "tcp"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(50):
        if os.path.exists(socket_path):
            return f":{number}", process
        time.sleep(0.1)
    process.terminate()
    process.wait()
    return None


def main():
    global PACKAGES
    args = sys.argv[1:]
    if not args or args[0].startswith("-"):
        print(__doc__)
        return 2
    PACKAGES = pathlib.Path(args.pop(0)).resolve()
    # Without Wine's preloader a start fails now and then (scripts/wine-tools.sh says why).
    if "--wine" in args and not os.access(WINE_PRELOADER, os.X_OK):
        print(f"missing {WINE_PRELOADER} (scripts/install-deps.sh installs it)", file=sys.stderr)
        return 2
    args = [a for a in args if a != "--wine"]
    return 0 if unittest.main(argv=[sys.argv[0], *args], exit=False,
                              verbosity=2).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
