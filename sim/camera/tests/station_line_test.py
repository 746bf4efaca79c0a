#!/usr/bin/env python3
"""The station demo's line tells the truth about its boards:

  station_line_test.py BUILD_DIR

Three cameras on their boards' clocks in the lab: a healthy board, the
faulty one (its declared faults fail, its unit is retested on the healthy
fixture and passes) and a board that declares a fault it does not have.
The line must name that board, and only it, and exit 1.

Exits 77 (skipped) where the machine cannot make the namespaces.
"""

import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BOARDS = os.path.join(ROOT, "sim", "camera", "boards")


def main():
    build = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("SKIP: the cameras' namespaces and bridge need root")
        return 77
    ns = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child=TERM"]
    probe = subprocess.run(ns + ["sh", "-c", "ip link add br0 type bridge"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("SKIP: cannot make namespaces with a bridge: %s" % probe.stderr.strip())
        return 77
    out = tempfile.mkdtemp(prefix="station-line-")
    liar = os.path.join(out, "claims-flat-rtc")
    with open(os.path.join(BOARDS, "healthy"), encoding="utf-8") as f:
        healthy = f.read()
    with open(liar, "w", encoding="utf-8") as f:
        f.write("# expect-fail: rtc\n" + healthy)
    boards = [
        "--fast",
        os.path.join(BOARDS, "healthy"),
        "--fast",
        os.path.join(BOARDS, "faulty"),
        "--fast",
        liar,
    ]
    p = subprocess.run(
        ns
        + [os.path.join(ROOT, "sim", "camera", "lab"), build, out]
        + boards
        + [
            "--",
            "/usr/bin/python3",
            os.path.join(ROOT, "sim", "camera", "station_line.py"),
            out,
            "--boards",
            "healthy,faulty," + liar,
        ],
        capture_output=True,
        text=True,
        timeout=540,
        stdin=subprocess.DEVNULL,
    )
    text = p.stdout + p.stderr
    failures = []
    if p.returncode != 1:
        failures.append("exit status %d, expected 1" % p.returncode)
    wrong = re.findall(r"NOT AS DECLARED: (.*)", p.stdout)
    if wrong != ["cam3 XX00001003: PASS, but its board (%s) declares rtc to fail" % liar]:
        failures.append("the boards named: %r" % wrong)
    for line in ("cam2 FB00001002: FAIL (rtc, alarm2, rs485)", "cam1 FB00001002: PASS (attempt 2)"):
        if line not in p.stdout:
            failures.append("no line %r" % line)
    if failures:
        print(text)
        for f in failures:
            print("FAIL: " + f)
        return 1
    print("ok: the line names the one board that is not as declared")
    return 0


if __name__ == "__main__":
    sys.exit(main())
