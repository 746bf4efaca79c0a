#!/usr/bin/env python3
"""The firmware root booted as a camera, tested over its network:

  system_test.py BUILD_ARMHF [--station]

1. scripts/demo --system with the healthy board, then with the faulty one:
   the image boots, t1tool runs every code of the dispatcher's table over
   the lab's bridge with the results the user-mode camera gives (the faulty
   board's failures shown with rigtestd's console), devcmd runs at the
   serial console, and taskShow there lists the camera's real processes:
   rigtestd a child of its init script, the main application, the
   kernel's threads.
2. Ctrl-C in the middle of the session: status 130 within seconds, and no
   emulator, tap or mount left behind.
3. With --station: t1station tests a healthy and a faulty booted camera at
   once and gives each the verdict it gives the user-mode cameras.

Exits 77 (skipped) where the machine cannot run it: not root, no
/dev/net/tun, or no qemu-system-arm.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "sim", "camera", "tests"))
import demo_test  # noqa: E402  (the user-mode camera's expected results and checks)
from demo_test import FAULTY, HEALTHY, check, failures, leftovers, records  # noqa: E402

DEMO = os.path.join(SOURCE, "scripts", "demo")
LAB = os.path.join(SOURCE, "sim", "system", "lab")
BOARDS = os.path.join(SOURCE, "sim", "camera", "boards")
NS = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child=TERM"]


def nothing_left(out, what):
    """No process, mount or tap of this run outside its namespaces."""
    time.sleep(0.3)
    check(not leftovers(out), "%s: nothing left running: %s" % (what, leftovers(out)))
    with open("/proc/self/mounts") as f:
        mounts = [line for line in f if out in line]
    check(not mounts, "%s: no mount left: %s" % (what, mounts))
    taps = [n for n in os.listdir("/sys/class/net") if n.startswith("c") and n[1:].isdigit()]
    check(not taps, "%s: no tap left on this machine: %s" % (what, taps))


# What each board's run shows beyond devcmd's part.
SHOWN = {
    "healthy": ["demo: healthy board as expected"],
    "faulty": [
        "faulty board: 25 passed, 3 failed as expected",
        "rigtestd's console while the failed tests ran:",
        "  rtc (0x600):",
        "RTC测试失败",
        "报警输入和输出2测试失败!",
        "demo: faulty board as expected",
    ],
}


def line_test(build, tmp, board="healthy", expected=HEALTHY):
    out = os.path.join(tmp, "line-" + board)
    started = time.monotonic()
    p = subprocess.run(
        [DEMO, "--system", "--" + board, "--fast", "--build", build, "--out", out],
        capture_output=True,
        text=True,
        timeout=600,
        stdin=subprocess.DEVNULL,
    )
    text = p.stdout + p.stderr
    check(p.returncode == 0, "booted camera: demo exits 0, got %d:\n%s" % (p.returncode, text))
    recs = records(os.path.join(out, board, "record.jsonl"))
    got = {r["code"]: r["values"] for r in recs}
    check(sorted(got) == sorted(expected), "booted camera: codes run %s" % sorted(map(hex, got)))
    for code, values in expected.items():
        check(
            got.get(code) == values,
            "booted camera: 0x%x gave %r, expected %r" % (code, got.get(code), values),
        )
    for line in (
        "[camera] 请选择测试项(默认值=0)",
        "getCamVer: code 54, 12 bytes, argc 0, header only",
        "mtu number should between [100,1500]\n  exit status 255\n  orvisto received nothing",
        'setMtu: code 25, 20 bytes, argc 2, args "1400"',
        *SHOWN[board],
    ):
        check(line in p.stdout, "booted camera: output shows %r" % line)
    # taskShow from the camera's own /proc: its init's children, the
    # kernel's threads, rigtestd under the script that init respawns.
    rows = {}
    for line in p.stdout.split("camera # taskShow", 1)[-1].splitlines():
        f = line.lstrip(" |").split()
        if len(f) == 4 and f[0].isdigit():
            rows[f[3]] = (int(f[0]), int(f[1]), f[2])
    check(rows.get("init", (0, -1))[:2] == (1, 0), "taskShow: init is 1: %r" % rows)
    check(rows.get("orvisto", (0, 0))[1] == 1, "taskShow: orvisto a child of init: %r" % rows)
    check(
        "factory-test" in rows and rows.get("rigtestd", (0, 0))[1] == rows["factory-test"][0],
        "taskShow: rigtestd a child of its init script: %r" % rows,
    )
    check("kernel threads, children of kthreadd" in p.stdout, "taskShow: the kernel's threads")
    check(
        "taskShow" in rows and rows["taskShow"][2] == "R",
        "taskShow: lists itself running, as a kernel shows it: %r" % (rows.get("taskShow"),),
    )
    print("line test, %s board: booted and tested in %.1f s" % (board, time.monotonic() - started))
    nothing_left(out, "line test")


def faulty_line_test(build, tmp):
    line_test(build, tmp, "faulty", FAULTY)


def interrupted(build, tmp):
    demo_test.interrupted(build, tmp, ["--system"], 240)
    nothing_left(os.path.join(tmp, "ctrlc"), "Ctrl-C")


def station(build, tmp):
    out = os.path.join(tmp, "station")
    system = os.path.join(build, "system")
    # The station runs from the sources; the test codes' module is generated
    # into the ARM tree's host part.
    codes = os.path.join(build, "host", "tools", "t1tool")
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [codes, os.environ.get("PYTHONPATH")])))
    p = subprocess.run(
        NS
        + [
            LAB,
            system,
            os.path.join(out, "lab"),
            "--fast",
            os.path.join(BOARDS, "healthy"),
            "--fast",
            os.path.join(BOARDS, "faulty"),
            "--",
            sys.executable,
            os.path.join(SOURCE, "sim", "camera", "station_line.py"),
            out,
            "--boards",
            "healthy,faulty",
        ],
        capture_output=True,
        text=True,
        timeout=600,
        stdin=subprocess.DEVNULL,
        env=env,
    )
    text = p.stdout + p.stderr
    check("cam1 HB00001001: PASS" in p.stdout, "station: the healthy camera passes:\n" + text)
    check(
        "cam2 FB00001002: FAIL (rtc, alarm2, rs485)" in p.stdout,
        "station: the faulty camera fails its three tests:\n" + text,
    )
    nothing_left(out, "station")


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    build = os.path.abspath(sys.argv[1])
    why = None
    if os.geteuid() != 0:
        why = "the cameras' taps and bridge need root"
    elif not os.path.exists("/dev/net/tun"):
        why = "this machine has no /dev/net/tun"
    elif not shutil.which("qemu-system-arm"):
        why = "qemu-system-arm is missing (scripts/setup installs it)"
    if why:
        print("SKIP: " + why)
        return 77
    r = subprocess.run(
        [os.path.join(SOURCE, "scripts", "image"), "--build", build], capture_output=True, text=True
    )
    if r.returncode != 0:
        print("FAIL: scripts/image:\n" + r.stdout + r.stderr)
        return 1
    print(r.stdout.strip())
    cases = [line_test, faulty_line_test, interrupted] + ([station] if "--station" in sys.argv else [])
    passed = 0
    with tempfile.TemporaryDirectory(prefix="camera-system-") as tmp:
        os.chmod(tmp, 0o755)
        for case in cases:
            before = len(failures)
            case(build, tmp)
            passed += len(failures) == before
    print("system: %d passed, %d failed" % (passed, len(cases) - passed))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
