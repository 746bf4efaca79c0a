#!/usr/bin/env python3
"""Prints what rigtestd said on its console while each failed test ran.

    console.py CONSOLE RECORD TOOL

CONSOLE is rigtestd's console output converted to UTF-8, RECORD t1tool's JSON
lines record, TOOL the t1tool whose catalogue of test codes says which codes
are answered without a test. A test's part of the console runs from its coloured
"testcode:0x..." line to the result document it sent; the documents it sent (heartbeats,
results) are left out, runs of the same line are folded into one with a
count, and the last lines are kept, where the verdict is.
"""

import json
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from t1run import Catalogue  # noqa: E402

KEEP = 6
CODE_LINE = re.compile(r"testcode:0x([0-9a-f]+)")
ANSI = re.compile(r"\x1b\[[0-9;]*m")


def sections(lines):
    """code -> list of console lines, in the order the tests ran. A test's
    part ends with the result document it sent."""
    parts, code = {}, None
    doc_code = None  # TestCode of the document being skipped, or None outside one
    in_doc = False
    for raw in lines:
        line = ANSI.sub("", raw).rstrip()
        m = CODE_LINE.search(line)
        if m and not in_doc:
            code = int(m.group(1), 16)
            parts[code] = []
            continue
        if line.startswith("<?xml"):
            in_doc, doc_code = True, None
        if in_doc:
            m = re.match(r"<TestCode>(\d+)</TestCode>", line)
            if m:
                doc_code = int(m.group(1))
            if line.startswith("</TestItem>"):
                in_doc = False
                if doc_code == code:
                    code = None  # its result is out: what follows is the next request's
            continue
        if code is not None and line.strip():
            parts[code].append(line.strip())
    return parts


def folded(lines):
    out = []
    for line in lines:
        if out and out[-1][0] == line:
            out[-1][1] += 1
        else:
            out.append([line, 1])
    return ["%s  (x%d)" % (text, n) if n > 1 else text for text, n in out]


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8", errors="replace") as f:
            parts = sections(f.read().splitlines())
        with open(argv[2], encoding="utf-8") as f:
            recs = [json.loads(line) for line in f if line.strip()]
        cat = Catalogue(argv[3])
    except (OSError, ImportError) as e:
        print("console: %s" % e, file=sys.stderr)
        return 2
    failed = [r for r in recs if r["verdict"] == "fail" and r["code"] not in cat.unsupported | cat.no_sensor]
    if not failed:
        return 0
    print("rigtestd's console while the failed tests ran:")
    for r in failed:
        print("  %s (0x%x):" % (r["test"], r["code"]))
        lines = folded(parts.get(r["code"], []))
        if len(lines) > KEEP:
            print("    ...")
        for line in lines[-KEEP:] or ["(nothing)"]:
            print("    " + line)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
