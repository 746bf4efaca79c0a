#!/usr/bin/python3
"""One camera alone against the same camera as one of 16 slots, and the
station's CPU while 16 slots run.

    bench/t1station/slots.py [--slots 16] [--runs 3] [--scale 0.2]

The cameras are protocol-level stand-ins (tools/t1station/tests/fakecam.py)
that answer each test after the time the real board takes for it, times
SCALE (at 0.2 a unit takes about 10 s; a smaller scale makes the station's
own cost a larger share, so the comparison only gets stricter). Phase one
runs RUNS units on slot 1 alone; phase two runs RUNS units on every slot at
once. Printed: the mean test time per unit of slot 1 in each phase and the
difference (the target: within 5 %), and the station's CPU time over the
wall time of phase two.
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "..", "tools", "t1station", "tests")
sys.path.insert(0, TESTS)

from harness import Cameras, Station, plan_text, wait_for  # noqa: E402

# Seconds each test takes on the simulated board.
BOARD_SECONDS = {
    0x600: 6,
    0x1D02: 0.05,
    0x201: 5,
    0x203: 10,
    0x400: 12,
    0x1100: 3,
    0x1000: 5,
    0x3400: 6,
    0x700: 1,
    0xFF0003: 0.05,
    0xFF0002: 0.05,
    0xFF0005: 0.05,
    0xFF0004: 0.05,
}
PLAN = [
    {"test": "rtc"},
    {"test": "temp-main", "min": 0, "max": 70},
    {"test": "alarm1"},
    {"test": "alarm2"},
    {"test": "rs485"},
    {"test": "sd"},
    {"test": "reset-key", "expect": "00110"},
    {"test": "abf-key"},
    {"test": "ircut-box"},
]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_units(st, slots, runs, serial_base):
    """RUNS units on each of SLOTS, each slot starting its next unit as soon
    as the last one ended, as an operator keeping up would."""
    left = {s: runs for s in slots}
    k = 0

    def step():
        nonlocal k
        busy = False
        for v in st.state()["slots"]:
            s = v["name"]
            if s not in left:
                continue
            if v["state"] == "running":
                busy = True
            elif left[s]:
                left[s] -= 1
                k += 1
                r = st.start_unit(s, "BM%07d" % (serial_base + k))
                assert r["ok"], r
                busy = True
        return not busy

    wait_for("the units", step, 3600, 0.05)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--slots", type=int, default=16)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--scale", type=float, default=0.2)
    args = p.parse_args()
    cams = Cameras()
    delay = {c: s * args.scale for c, s in BOARD_SECONDS.items()}
    slots = []
    for i in range(args.slots):
        cam = cams.add(delay=delay, heartbeat=5)
        slots.append(("s%d" % (i + 1), "127.0.0.1:%d" % cam.port))
    st = Station(plan_text(PLAN, timeout=60, heartbeat_timeout=30), slots).start()
    names = [s for s, _ in slots]
    try:
        run_units(st, names[:1], args.runs, 0)
        t0, c0 = time.monotonic(), cpu_seconds(st.proc.pid)
        run_units(st, names, args.runs, 100000)
        wall, cpu = time.monotonic() - t0, cpu_seconds(st.proc.pid) - c0
    finally:
        st.stop()
        cams.close()
    import sqlite3

    db = sqlite3.connect(os.path.join(st.dir, "records.sqlite"))
    per_run = {}
    for serial, seconds in db.execute(
        "SELECT r.serial, SUM(t.seconds) FROM runs r JOIN results t ON t.run_id = r.run_id "
        "WHERE r.slot = 's1' GROUP BY r.run_id"
    ):
        per_run.setdefault(int(serial[2:]) >= 100000, []).append(seconds)
    alone, shared = statistics.mean(per_run[False]), statistics.mean(per_run[True])
    print("slot 1 alone:        %.3f s of tests per unit (%d units)" % (alone, len(per_run[False])))
    print(
        "slot 1 of %2d slots:  %.3f s of tests per unit (%d units)" % (args.slots, shared, len(per_run[True]))
    )
    print("difference:          %+.2f %%" % (100.0 * (shared - alone) / alone))
    print(
        "station CPU with %d slots running: %.2f s over %.1f s wall = %.1f %% of one core"
        % (args.slots, cpu, wall, 100.0 * cpu / wall)
    )


if __name__ == "__main__":
    main()
