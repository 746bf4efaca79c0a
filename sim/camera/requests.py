#!/usr/bin/env python3
"""Prints the requests the simulated main application received, decoded.

Reads the command server's request log (one line per request) and prints the
lines after sequence number --after: the function code with the command that
sends it, the arguments, and the setDebug record field by field.

    requests.py LOG [--after N] [--indent TEXT]
"""

import argparse
import json
import re
import sys

# The codes this camera's tools send in the demo; others print by number.
# Names are devcmd's for what devcmd sends, descriptions for what rigtestd
# asks directly.
CODE_NAMES = {
    25: "setMtu",
    38: "setDebug",
    43: "setAgingMode",
    44: "read aging mode",
    45: "setAgingTime",
    46: "read aging time",
    54: "getCamVer",
    55: "dayICR",
    56: "nightICR",
    112: "setSerial485Status",
    205: "lens-curve step",
}

LINE = re.compile(
    r"^seq=(\d+) code=(\d+) argc=(\d+) len=(\d+) packing=(\w+) args=(\[.*?\])"
    r"(?: record=([0-9a-f]+))?(?: error=(\".*?\"))? raw=([0-9a-f]*)$"
)


def debug_record(hexrec):
    rec = bytes.fromhex(hexrec)
    if len(rec) != 32:
        return "record of %d bytes" % len(rec)
    flags = rec[31]
    parts = []
    unset = b"\x01" * 4
    level = "unset" if rec[0:4] == unset else str(int.from_bytes(rec[0:4], "big"))
    parts.append("level %s" % level)
    if rec[4:8] == unset:
        parts.append("display unset")
    else:
        d = int.from_bytes(rec[4:8], "big")
        shown = [w for bit, w in ((0, "line"), (1, "function"), (2, "file")) if d >> bit & 1]
        parts.append("display %d (%s)" % (d, ", ".join(shown) or "nothing"))
    if rec[8:24] == b"\x01" * 16:
        parts.append("module unset")
    else:
        parts.append("module %s" % json.dumps(rec[8:24].split(b"\0")[0].decode("latin-1")))
    set_by = [w for bit, w in ((0, "display"), (1, "module"), (2, "level")) if flags >> bit & 1]
    parts.append("flags 0x%02x (%s set)" % (flags, ", ".join(set_by) or "none"))
    return ", ".join(parts)


def describe(line):
    m = LINE.match(line.strip())
    if not m:
        return None, line.strip()
    seq, code, argc, length, packing, args, record, error, _ = m.groups()
    code = int(code)
    name = CODE_NAMES.get(code, "code %d" % code)
    text = "#%s %s: code %d, %s bytes, argc %s" % (seq, name, code, length, argc)
    if packing == "none":
        text += ", header only"
    elif record:
        text += ", " + debug_record(record)
    else:
        text += ", args %s (%s)" % (
            " ".join(json.dumps(a, ensure_ascii=False) for a in json.loads(args)),
            packing,
        )
    if error:
        text += ", error " + error
    return int(seq), text


def main(argv=None):
    p = argparse.ArgumentParser(prog="requests")
    p.add_argument("log")
    p.add_argument("--after", type=int, default=0)
    p.add_argument("--indent", default="")
    args = p.parse_args(argv)
    try:
        lines = open(args.log, encoding="utf-8", errors="replace").read().splitlines()
    except OSError as e:
        print("requests: %s" % e, file=sys.stderr)
        return 2
    shown = 0
    for line in lines:
        seq, text = describe(line)
        if seq is not None and seq <= args.after:
            continue
        print(args.indent + text)
        shown += 1
    if not shown:
        print(args.indent + "nothing")
    return 0


if __name__ == "__main__":
    sys.exit(main())
