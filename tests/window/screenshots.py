#!/usr/bin/env python3
"""Screenshots of every page of Morvane's window in normal, spares, analyze and debug mode,
at 96 and 144 DPI: MorvaneSim.exe (the real window on the simulated exam laptop) runs
under Wine with a script that walks the pages as a user does and saves each one.

usage: screenshots.py MORVANE_SIM_EXE OUTPUT_FOLDER
WINEPREFIX and DISPLAY come from the caller (scripts/run-window-tests.sh). The pictures
are PNG files named <dpi>/<mode>-<page>.png. Exit code 0 when every picture was made."""

import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "scenarios"))
import run_scenarios as scenarios  # noqa: E402

WINE = "/usr/lib/wine/wine64"
DOCUMENTS = "C:\\Users\\s2318845\\AppData\\Local\\KVXMorvane\\log"

# Each mode: the program's switches and the script; {out} is the pictures' folder.
MODES = {
    "normal": ([], """
snapshot {out}normal-diagnose.bmp
click btnAnalyzeAll
snapshot {out}normal-results.bmp
click btnNextResult
snapshot {out}normal-schoolyear.bmp
click btnNextSchoolyear
snapshot {out}normal-virusscanner.bmp
click mnuExtra
snapshot {out}normal-tools.bmp
click mnuMail
type edMailSender student@example.org
type memDescription My exam does not start.\\nThe screen stays white after the login.
snapshot {out}normal-mail.bmp
click btnSend
snapshot {out}normal-close.bmp
"""),
    "spares": (["/spare"], """
snapshot {out}spares-diagnose.bmp
click btnAnalyzeAll
snapshot {out}spares-results.bmp
click btnNextResult
snapshot {out}spares-spares.bmp
"""),
    "analyze": (["/analyze"], """
snapshot {out}analyze-analyse.bmp
select {document}
click btnAnalyzeFile
snapshot {out}analyze-results.bmp
click btnNextResult
snapshot {out}analyze-json.bmp
"""),
    "debug": (["/debug"], """
click btnAnalyzeAll
""" + "".join(f"tab {page}\nsnapshot {{out}}debug-{name}.bmp\n" for page, name in [
        ("tabLog", "log"), ("tabDiagnose", "diagnose"), ("tabResult", "results"),
        ("tabSchoolyear", "schoolyear"), ("tabVirusscanner", "virusscanner"), ("tabVPN", "vpn"),
        ("tabMail", "mail"), ("tabClose", "close"), ("tabExtra", "tools"),
        ("tabSpares", "spares")])),
}


def set_dpi(dpi):
    for key in ("HKCU\\Control Panel\\Desktop",
                "HKLM\\System\\CurrentControlSet\\Hardware Profiles\\Current\\Software\\Fonts"):
        subprocess.run([WINE, "reg", "add", key, "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                        str(dpi), "/f"], capture_output=True, check=True)
    # The next program started reads it from the running Wine server.


def main():
    exe = pathlib.Path(sys.argv[1]).resolve()
    out_root = pathlib.Path(sys.argv[2]).resolve()
    shutil.rmtree(out_root, ignore_errors=True)
    work = pathlib.Path(tempfile.mkdtemp(prefix="mv-screens-"))
    config = scenarios.merge(scenarios.DEFAULT_CONFIG, {})
    server = scenarios.Server(None, {})
    text = "".join(f"[{section}]\r\n" + "".join(f"{k}={v}\r\n" for k, v in keys.items())
                   for section, keys in config.items())
    server.config_text = text.replace("{server}", server.base()).replace(
        "{version}", scenarios.program_version(exe))
    failed = False
    try:
        for dpi in (96, 144):
            set_dpi(dpi)
            out = out_root / str(dpi)
            out.mkdir(parents=True)
            sandbox = work / f"sandbox-{dpi}"
            for mode, (switches, script) in MODES.items():
                document = ""
                if mode == "analyze":
                    found = sorted(p.name for p in (sandbox / "c").rglob("*.json")
                                   if p.parent.name == "log")
                    document = found[-1] if found else "none.json"
                script_file = work / f"{mode}-{dpi}.txt"
                script_file.write_text(script.replace("{out}", scenarios.windows_path(out) + "\\")
                                       .replace("{document}", document), encoding="utf-8")
                command = [WINE, str(exe), "--sandbox", scenarios.windows_path(sandbox),
                           "--server", server.base(), "--schoolyear-websocket",
                           f"ws://127.0.0.1:{scenarios.closed_port()}",
                           "--script", scenarios.windows_path(script_file), "--window"] + switches
                done = subprocess.run(command, capture_output=True, timeout=180)
                if done.returncode != 0:
                    failed = True
                    print(f"FAILED {mode} at {dpi} DPI: exit code {done.returncode}\n"
                          + done.stdout.decode("utf-8", "replace")
                          + done.stderr.decode("utf-8", "replace"))
            for bmp in sorted(out.glob("*.bmp")):
                subprocess.run(["convert", str(bmp), str(bmp.with_suffix(".png"))], check=True)
                bmp.unlink()
            print(f"{dpi} DPI: {len(list(out.glob('*.png')))} pictures in {out}")
    finally:
        set_dpi(96)
        server.close()
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
