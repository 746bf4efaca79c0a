#!/usr/bin/env python3
"""The demo end to end, on the build tree it is given:

  demo_test.py BUILD_DIR

1. The default run (healthy and faulty board side by side): every code of
   the dispatcher's table answered on both boards with the results each
   board must give, the tables, the devcmd part with the requests decoded.
2. A board that does not fail what it declares must fail the demo.
3. Ctrl-C in the middle: status 130, nothing left running.

Exits 77 (skipped) where the machine cannot make the namespaces.
"""

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
DEMO = os.path.join(SOURCE, "scripts", "demo")

# The dispatcher's table, written out here on its own: code -> result
# document (values) on the healthy board.
PASS = ["Pass"]
HEALTHY = {
    0x201: PASS,
    0x203: PASS,
    0x400: PASS,
    0x600: PASS,
    0x700: PASS,
    0x800: PASS,
    0x900: PASS,
    0xA00: PASS,
    0xB00: PASS,
    0xC00: PASS,
    0xF00: ["Fail"],  # no test: unsupported answer
    0x1000: ["0", "0", "1", "1", "0"],  # the key held during samples 3 and 4
    0x1100: PASS,
    0x1901: ["Fail"],
    **{0x1901 + k: ["Fail"] for k in range(1, 9)},
    0x1B01: PASS,
    0x1B02: PASS,
    0x1B03: PASS,
    0x1B04: PASS,
    0x1B05: PASS,
    0x1D01: ["获取温度失败"],  # answered at once, no sensor read
    0x1D02: ["49摄氏度"],
    0x1D03: PASS,
    0x1D04: PASS,
    0x1D05: PASS,
    0x1D08: PASS,
    0x1D09: PASS,
    0x1D10: PASS,
    0x1E00: ["0"] * 5,
    0x3400: PASS,
    0xF300: [],  # quit: no document
    0xFF0002: ["ICR老化"],
    0xFF0003: PASS,
    0xFF0004: ["120"],
    0xFF0005: PASS,
}
FAULTY = {**HEALTHY, 0x203: ["Fail"], 0x400: ["Fail"], 0x600: ["Fail"]}

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)


def records(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def leftovers(marker):
    """Processes whose command line names this run's output directory."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if marker.encode() in f.read():
                    found.append(pid)
        except OSError:
            pass
    return found


def run_demo(args, timeout=240):
    p = subprocess.run(
        [DEMO] + args, capture_output=True, text=True, timeout=timeout, stdin=subprocess.DEVNULL
    )
    if p.returncode != 0 and "cannot make private namespaces" in p.stderr:
        print("SKIP: " + p.stderr.strip())
        sys.exit(77)
    return p


def full_run(build, tmp):
    out = os.path.join(tmp, "full")
    p = run_demo(["--build", build, "--no-gallery", "--fast", "--out", out])
    text = p.stdout + p.stderr
    check(p.returncode == 0, "default run exits 0, got %d:\n%s" % (p.returncode, text))
    for board, expected in (("healthy", HEALTHY), ("faulty", FAULTY)):
        recs = records(os.path.join(out, board, "record.jsonl"))
        got = {r["code"]: r["values"] for r in recs}
        check([r["code"] for r in recs][-1:] == [0xF300], "%s: quit comes last" % board)
        check(sorted(got) == sorted(expected), "%s: codes run %s" % (board, sorted(map(hex, got))))
        for code, values in expected.items():
            check(
                got.get(code) == values,
                "%s: 0x%x gave %r, expected %r" % (board, code, got.get(code), values),
            )
        names = {r["code"]: r["name"] for r in recs}
        check(
            names.get(0xF00) == "测试sensor reset" and names.get(0x1905) == "学习无线门磁4",
            "%s: unsupported codes keep their own names" % board,
        )
        table = open(os.path.join(out, board, "table.txt"), encoding="utf-8").read()
        rows = {line.split()[0]: line for line in table.splitlines() if line.strip()}
        check("unsupported" in rows.get("learn-door8", ""), "%s: unsupported row" % board)
        check("no sensor" in rows.get("temp-front", ""), "%s: front sensor row" % board)
        check(" 0 not as expected" in table, "%s: summary:\n%s" % (board, table))
    healthy = open(os.path.join(out, "healthy", "table.txt"), encoding="utf-8").read()
    faulty = open(os.path.join(out, "faulty", "table.txt"), encoding="utf-8").read()
    for name in ("alarm2", "rs485", "rtc"):
        check(
            " PASS " in next(x for x in healthy.splitlines() if x.startswith(name + " ")),
            "healthy table: %s passes" % name,
        )
        check(
            "FAIL (expected)" in next(x for x in faulty.splitlines() if x.startswith(name + " ")),
            "faulty table: %s fails as expected" % name,
        )
    # The shown part: the heartbeat prompt, the first board's stream, the
    # second board's failures, and devcmd with what the main application got.
    for line in (
        "[camera] 请选择测试项(默认值=0)",
        "rigtestd exited with status 0 after the session",
        '#1 setSerial485Status: code 112, 17 bytes, argc 2, args "0"',
        "getCamVer: code 54, 12 bytes, argc 0, header only",
        "mtu number should between [100,1500]\n  exit status 255\n  orvisto received nothing",
        'setMtu: code 25, 20 bytes, argc 2, args "1400"',
        "setDebug: code 38, 48 bytes, argc 1, level 3, display 5 (line, file), " 'module "rtsp", flags 0x07',
        "orvisto\n",
        "orvisto_pthread num = 0",
        "faulty board: 25 passed, 3 failed as expected",
        "demo: healthy board as expected; faulty board as expected",
    ):
        check(line in p.stdout, "output shows %r" % line)
    check(not leftovers(out), "nothing of the default run left running")


def wrong_board(build, tmp):
    # Declares a fault it does not have: the run must not pass for it. The
    # same file name twice, in two folders, with characters that mean
    # something to a shell and to awk: each board keeps a folder and a
    # table of its own.
    boards = []
    for d in ("a", "b"):
        os.makedirs(os.path.join(tmp, d))
        boards.append(os.path.join(tmp, d, "claims'flat(rtc)"))
        with open(boards[-1], "w") as f:
            f.write("# expect-fail: rtc\nrtc running 10\n")
    out = os.path.join(tmp, "wrong")
    p = run_demo(
        [
            "--build",
            build,
            "--no-gallery",
            "--fast",
            "--out",
            out,
            "--board",
            boards[0],
            "--board",
            boards[1],
            "--only",
            "rtc,0x1100",
        ]
    )
    check(p.returncode == 1, "a board off its expectation fails the demo, got %d" % p.returncode)
    check(
        "PASS (expected FAIL)" in p.stdout and "1 not as expected" in p.stdout,
        "the table names the unexpected pass:\n" + p.stdout,
    )
    for name in ("claims'flat(rtc)", "claims'flat(rtc)-2"):
        recs = records(os.path.join(out, name, "record.jsonl"))
        check(
            [r["code"] for r in recs] == [0x600, 0x1100],
            "%s: its own record, got %r" % (name, [r["code"] for r in recs]),
        )
    summary = [x for x in p.stdout.splitlines() if x.startswith("claims'flat(rtc)-2 board: ")]
    check(
        "== claims'flat(rtc)-2 board: run alongside" in p.stdout
        and len(summary) == 1
        and summary[0].endswith(" 1 not as expected"),
        "the second board's table under its own name:\n" + p.stdout,
    )


def interrupted(build, tmp, extra=(), start_within=60):
    """Ctrl-C once the session is under way; extra: more demo options (the
    booted cameras' test passes --system), start_within: seconds until then."""
    out = os.path.join(tmp, "ctrlc")
    p = subprocess.Popen(
        [DEMO, "--build", build, "--no-gallery", "--healthy", "--out", out, *extra],
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
        stdin=subprocess.DEVNULL,
        start_new_session=True,
        # A test started in the background (cmd &, nohup) has SIGINT ignored,
        # the demo would inherit that, and a shell cannot trap a signal
        # ignored on entry: the demo is given the terminal's default.
        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL),
    )
    record = os.path.join(out, "healthy", "record.jsonl")
    deadline = time.monotonic() + start_within
    while time.monotonic() < deadline and p.poll() is None:
        if os.path.exists(record) and os.path.getsize(record) > 0:
            break  # the session is under way, the second test running
        time.sleep(0.2)
    check(p.poll() is None, "demo still running when interrupted")
    os.killpg(p.pid, signal.SIGINT)  # what the terminal does on Ctrl-C
    # A bound for a demo that hangs on Ctrl-C, not a speed goal: how fast it
    # stops is for the benches, that it stops and cleans up is for here.
    try:
        text, _ = p.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        text, _ = p.communicate()
        check(False, "demo did not stop after Ctrl-C")
    check(p.returncode == 130, "interrupted demo exits 130, got %r:\n%s" % (p.returncode, text))
    check("Traceback" not in text, "no traceback on Ctrl-C:\n" + text)
    # The camera's processes end with its namespaces, a moment after the demo.
    deadline = time.monotonic() + 30
    while leftovers(out) and time.monotonic() < deadline:
        time.sleep(0.1)
    check(not leftovers(out), "nothing left running after Ctrl-C: %s" % leftovers(out))
    check(os.path.exists(os.path.join(out, "healthy", "board.log")), "logs kept after Ctrl-C")


def main():
    build = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="camera-demo-") as tmp:
        os.chmod(tmp, 0o755)
        full_run(build, tmp)
        wrong_board(build, tmp)
        interrupted(build, tmp)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("demo end to end: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
