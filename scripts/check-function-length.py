#!/usr/bin/env python3
"""Checks that no function of the listed C++ sources is longer than the limit: a function
that does not fit on a screen or two is split where it changes subject. A function's
length counts its lines from the first line of its signature to its closing brace. Prints
each function over the limit and exits 1; exits 0 when all fit.

usage: scripts/check-function-length.py [--max LINES] [--list] [PATH...]
  PATH   a .cpp/.h file or a folder (its .cpp and .h files); without any, the files of
         CHECKED below, from the repository's root
  --list every function of the files with its length, longest first"""

import argparse
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
# What the limit holds for: the window backend and the server's transport.
CHECKED = ["src/ui/win32", "server/src/transport.cpp"]
LIMIT = 80

SCOPE_WORDS = re.compile(r"\b(namespace|class|struct|union|enum)\b")
NAME = re.compile(r"([~\w:<>]+)\s*\($")


def blank_out(text):
    """The text with comments, string and character literals and preprocessor lines
    replaced by spaces, newlines kept, so braces and lines can be counted."""
    out = []
    i, n = 0, len(text)
    line_start = True
    while i < n:
        c = text[i]
        if line_start and c in " \t":
            out.append(c)
            i += 1
            continue
        if line_start and c == "#":
            # A directive, with its continuation lines.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        line_start = c == "\n"
        if text.startswith("//", i):
            while i < n and text[i] != "\n":
                out.append(" ")
                i += 1
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        raw = re.match(r'(?:u8|[uUL])?R"([^(\s]*)\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            end = text.find(")" + raw.group(1) + '"', i + raw.end())
            end = n if end < 0 else end + len(raw.group(1)) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
            continue
        if c in "\"'":
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                out.append(" ")
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(" " * (min(j, n - 1) - i + 1))
            i = j + 1
            continue
        out.append(c)
        i += 1
    return "".join(out)


def functions(path):
    """(name, first line, length) of every function body in the file."""
    text = blank_out(path.read_text(encoding="utf-8"))
    found = []
    # The open braces: "scope" (namespace, class, ...) or "other" (initializers) outside
    # functions; inside a function only its depth counts.
    stack = []
    function = None  # (name, first line, depth at its opening brace)
    head_start = 0  # where the declaration before the next brace began
    line = 1
    for i, c in enumerate(text):
        if c == "\n":
            line += 1
            continue
        if function is not None:
            if c == "{":
                stack.append("inner")
            elif c == "}":
                stack.pop()
                if len(stack) == function[2]:
                    name, first, _ = function
                    found.append((name, first, line - first + 1))
                    function = None
                    head_start = i + 1
            continue
        if c in ";":
            head_start = i + 1
        elif c == "}":
            if stack:
                stack.pop()
            head_start = i + 1
        elif c == "{":
            head = text[head_start:i]
            stripped = head.strip()
            kind = "other"
            if SCOPE_WORDS.search(stripped.split("(")[0]) and "(" not in stripped:
                kind = "scope"
            elif stripped.startswith('extern') and not stripped.endswith(")"):
                kind = "scope"
            elif "(" in stripped and not stripped.endswith("=") and not re.search(r"=\s*$", stripped):
                kind = "function"
            if kind == "function":
                signature = stripped.split("(")[0].split()
                name = NAME.search(stripped[:stripped.find("(") + 1])
                skipped = len(head) - len(head.lstrip())
                first = text.count("\n", 0, head_start + skipped) + 1
                function = (name.group(1) if name else (signature[-1] if signature else "?"),
                            first, len(stack))
                stack.append("function")
            else:
                stack.append(kind)
                head_start = i + 1
    return found


def sources(paths):
    for given in paths:
        path = pathlib.Path(given)
        if not path.is_absolute():
            path = (pathlib.Path.cwd() / path) if path.exists() else ROOT / path
        if path.is_dir():
            yield from sorted(p for p in path.rglob("*") if p.suffix in (".cpp", ".h"))
        elif path.exists():
            yield path
        else:
            print(f"{given}: no such file or folder", file=sys.stderr)
            sys.exit(2)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--max", type=int, default=LIMIT)
    parser.add_argument("--list", action="store_true")
    parser.add_argument("paths", nargs="*")
    args = parser.parse_args()
    rows = []
    for path in sources(args.paths or CHECKED):
        shown = path.relative_to(ROOT) if path.is_relative_to(ROOT) else path
        rows += [(length, f"{shown}:{first}", name) for name, first, length in functions(path)]
    if args.list:
        for length, where, name in sorted(rows, reverse=True):
            print(f"{length:5}  {where}  {name}")
        return 0
    over = [row for row in rows if row[0] > args.max]
    for length, where, name in sorted(over, key=lambda row: row[1]):
        print(f"{where}: {name} is {length} lines long (at most {args.max})")
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
