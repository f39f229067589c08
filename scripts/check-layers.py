#!/usr/bin/env python3
"""Checks that the sources keep the layer map of docs/architecture.md: every #include of a
project header from src/ must be allowed for the including file's layer below; the
server (server/), the tests (tests/) and the benchmarks (bench/) may include only what
OUTSIDE allows them of src/, and src/ nothing of theirs. Prints each include that goes
around the map and exits 1; exits 0 when all hold.

usage: scripts/check-layers.py [ROOT]"""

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

# The headers of mvrules, the library the server links: core's parts that need no machine
# and the plain text of RTF.
RULES = ["core/codepage.h", "core/utf8.h", "core/text.h", "core/json.h", "core/little_endian.h",
         "core/file_names.h", "core/numbers.h", "core/report_code.h", "core/report_copy_text.h",
         "core/evaluation.h",
         "core/diagnose_document.h", "core/diagnose_results.h", "ui/rtf_text.h"]
# What only builds for Windows: native tests cannot include it.
WINDOWS_ONLY = ["base/win/", "platform/win32/", "ui/win32/"]

# Folders outside src/ (the longest matching one wins) -> the src/ headers their files may
# name ("*": all but those in the "not" list), and their own folders, where a quoted name
# is looked up first, in this order.
OUTSIDE = {
    "server/": {"src": RULES, "own": ["server/src/"]},
    # The server's tests also use the test certificates and loopback server of tests/unit.
    "server/tests/": {"src": RULES, "own": ["server/tests/", "server/src/", "tests/unit/"]},
    "server/fuzz/": {"src": RULES, "own": ["server/src/"]},
    "server/load/": {"src": RULES, "own": ["server/src/"]},
    # The tests include what they test; the native ones nothing that builds for Windows only.
    "tests/unit/": {"src": ["*"], "not": WINDOWS_ONLY, "own": ["tests/unit/"]},
    "tests/win32/": {"src": ["*"], "own": ["tests/win32/", "tests/unit/"]},
    "bench/": {"src": ["*"], "not": WINDOWS_ONLY, "own": ["bench/", "tests/unit/"]},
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


def outside_problems(root):
    """The includes of server/, tests/ and bench/ that go around OUTSIDE."""
    src = root / "src"
    problems = []
    for path in sorted(p for folder in ("server", "tests", "bench") for p in
                       (root / folder).rglob("*") if p.suffix in (".h", ".cpp")):
        relative = path.relative_to(root).as_posix()
        folder = max((f for f in OUTSIDE if relative.startswith(f)), key=len, default=None)
        if folder is None:
            continue
        rule = OUTSIDE[folder]
        text = path.read_text(encoding="utf-8", errors="replace")
        for header in INCLUDE.findall(text):
            if (path.parent / header).exists() or any((root / own / header).exists()
                                                      for own in rule["own"]):
                continue
            if not (src / header).exists():
                continue  # generated, or not the project's
            allowed_here = any(r == "*" or header == r or (r.endswith("/") and header.startswith(r))
                               for r in rule["src"])
            if allowed_here and not any(header.startswith(n) for n in rule.get("not", [])):
                continue
            problems.append(f"{relative}: includes {header}, which {folder} may not")
    # Nothing of src/ leans on the server, the tests or the benchmarks.
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp"):
            continue
        for header in INCLUDE.findall(path.read_text(encoding="utf-8", errors="replace")):
            if (path.parent / header).exists() or (src / header).exists():
                continue
            for folder in ("server/src", "tests/unit", "tests/win32", "bench"):
                if (root / folder / header).exists():
                    problems.append(f"{path.relative_to(root).as_posix()}: includes {header} "
                                    f"of {folder}/, which src/ may not")
    return problems


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else
                        pathlib.Path(__file__).resolve().parents[1])
    src = root / "src"
    problems = outside_problems(root)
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
