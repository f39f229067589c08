#!/usr/bin/env python3
"""Checks that the sources keep the layer map of docs/architecture.md: every #include of a
project header from src/ must be allowed for the including file's layer below. Prints
each include that goes around the map and exits 1; exits 0 when all hold.

usage: scripts/check-layers.py [SRC]"""

import pathlib
import re
import sys

# The seams every layer above the platform may use.
PLATFORM_SEAMS = ["platform/platform.h", "platform/errors.h", "platform/probes.h",
                  "platform/shell.h", "platform/http/http.h"]
# What a window asks of a screen, without knowing which screen: the hooks core may call.
UI_SEAMS = ["ui/dialogs.h", "ui/progress.h", "ui/pump.h"]
# Core's pure helpers and file formats, which need no machine.
CORE_HELPERS = ["core/codepage.h", "core/utf8.h", "core/text.h", "core/json.h",
                "core/little_endian.h", "core/command_line.h", "core/shortcut.h"]
# The Windows helpers (handle owners, UTF-16 conversion, the system's error texts) that all
# Windows-only code shares.
WIN32_HELPERS = ["base/win/"]

# Layer (the longest matching folder wins) -> the includes its files may name: a folder
# with its closing '/' or one header. A layer may always include its own folder.
ALLOWED = {
    # Shared by every Windows-only layer; of the project it knows the error classes only.
    "base/win/": ["platform/errors.h"],
    "core/": ["build_settings.h", *PLATFORM_SEAMS, *UI_SEAMS],
    "platform/": ["platform/errors.h", "platform/platform.h", "platform/probes.h",
                  "platform/shell.h"],
    "platform/win32/": ["platform/errors.h", "platform/platform.h", "platform/probes.h",
                        "platform/shell.h", *WIN32_HELPERS],
    "platform/http/": ["platform/errors.h", "core/text.h", *WIN32_HELPERS],
    # The simulated laptop stands in for Windows: core's helpers and the data its probes
    # return, and, for the native programs' start, the server address and the files.
    "platform/sim/": ["build_settings.h", *PLATFORM_SEAMS, *CORE_HELPERS,
                      "core/system_probes.h", "core/config.h", "core/files.h"],
    "ui/": ["platform/errors.h", "platform/platform.h", "core/codepage.h", "core/utf8.h",
            "core/text.h"],
    "ui/headless/": ["ui/", "platform/errors.h", "platform/platform.h", "core/text.h"],
    "ui/win32/": ["ui/", "platform/errors.h", "platform/platform.h", *WIN32_HELPERS,
                  "core/text.h"],
    # The programs: core, the seams, the form model; Morvane runs a script on the headless
    # window; the platform probe tool is Windows-only and asks the Windows machine itself.
    "app/": ["build_settings.h", "core/", "ui/", *PLATFORM_SEAMS,
             "ui/headless/headless_backend.h", "platform/win32/win32_machine.h"],
    # The entry points choose the machine and the window: they may name every layer.
    "app/entry/": ["*"],
}
# Files of a layer that an allowed include of the layer above is meant for only.
ONLY_IN = {
    "ui/headless/headless_backend.h": ["app/morvane.cpp"],
    "platform/win32/win32_machine.h": ["app/platform_probe.cpp", "app/entry/"],
    "core/config.h": ["platform/sim/host.cpp", "core/", "app/"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def layer_of(relative):
    folder = relative.rsplit("/", 1)[0] + "/"
    while folder not in ALLOWED:
        if "/" not in folder.rstrip("/"):
            return None
        folder = folder.rstrip("/").rsplit("/", 1)[0] + "/"
    return folder


def allowed(relative, layer, header):
    if header.startswith(layer) and layer_of(header) == layer:
        return True
    for rule in ALLOWED[layer]:
        if rule == "*" or header == rule or (rule.endswith("/") and header.startswith(rule)
                                             and layer_of(header) == rule):
            users = ONLY_IN.get(header)
            return users is None or any(relative.startswith(u) for u in users)
    return False


def main():
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                       pathlib.Path(__file__).resolve().parents[1] / "src")
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        relative = path.relative_to(src).as_posix()
        layer = layer_of(relative)
        if layer is None:
            continue
        for header in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if (src / header).exists() or header == "build_settings.h":
                if not allowed(relative, layer, header):
                    problems.append(f"{relative}: includes {header}, which {layer} may not")
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) go around the layer map of docs/architecture.md")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
