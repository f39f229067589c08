#!/usr/bin/env python3
"""The picture of the message a student sees when Send cannot reach the support server
(send-failed.png): MorvaneSim.exe (the real window on the simulated exam laptop) runs
under Wine as a user runs it, without a script, so the message stays on the screen; the
keys a student presses are sent to the display with the X test extension (libXtst),
and the display is photographed with ImageMagick's import, cut to what is not desktop.
The laptop remembers the student's address, so only the description is typed.

usage: make_send_failed.py MORVANE_SIM_EXE OUTPUT.png
WINEPREFIX and DISPLAY come from the caller, as for tests/window/screenshots.py (the
prefix made by scripts/wine-window-prefix.sh, Xvfb running). Exit code 0 when the
picture was made."""

import ctypes
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "tests" / "scenarios"))
import run_scenarios as scenarios  # noqa: E402

WINE = "/usr/lib/wine/wine64"


class Keyboard:
    """Key presses on the X display, as a person types them."""

    def __init__(self):
        self.x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XStringToKeysym.restype = ctypes.c_ulong
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.display = self.x11.XOpenDisplay(os.environ["DISPLAY"].encode())
        if not self.display:
            raise RuntimeError("cannot open the display " + os.environ["DISPLAY"])

    def press(self, *names):
        """Presses the keys together (a modifier first), then lets them go."""
        codes = [self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(n.encode()))
                 for n in names]
        for code in codes:
            self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        for code in reversed(codes):
            self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XFlush(self.display)
        time.sleep(0.3)


def main():
    exe = pathlib.Path(sys.argv[1]).resolve()
    out = pathlib.Path(sys.argv[2]).resolve()
    work = pathlib.Path(tempfile.mkdtemp(prefix="mv-send-failed-"))
    profile = scenarios.merge(
        json.loads(scenarios.DEFAULT_PROFILE.read_text(encoding="utf-8")),
        {"registry": [{"root": "HKEY_CURRENT_USER", "key": "SOFTWARE\\KVX_Proctane\\Diagnostics",
                       "values": {"SenderMailAddress": "student@example.org"}}]})
    (work / "profile.json").write_text(json.dumps(profile), encoding="utf-8")
    down = f"http://127.0.0.1:{scenarios.closed_port()}/"
    program = subprocess.Popen([WINE, str(exe), "--profile", scenarios.windows_path(work / "profile.json"),
                                "--sandbox", scenarios.windows_path(work / "sandbox"),
                                "--server", down, "--schoolyear-websocket",
                                f"ws://127.0.0.1:{scenarios.closed_port()}"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    keys = Keyboard()
    try:
        time.sleep(10)  # the window is up and waits for the student
        keys.press("Alt_L", "a")  # Analyze all
        time.sleep(15)
        keys.press("Alt_L", "m")  # the Mail page; the description has the focus
        time.sleep(2)
        keys.press("Control_L", "End")
        keys.press("Return")
        for ch in "my exam does not start":
            keys.press("space" if ch == " " else ch)
        keys.press("Alt_L", "s")  # Send: the server cannot be reached
        time.sleep(6)
        shot = work / "screen.png"
        subprocess.run(["import", "-window", "root", str(shot)], check=True)
        subprocess.run(["convert", str(shot), "-trim", "+repage", str(out)], check=True)
        keys.press("n")  # No: no copy now
        time.sleep(1)
        keys.press("Alt_L", "F4")
    finally:
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
    print(f"picture in {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
