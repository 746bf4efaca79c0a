#!/usr/bin/python3
"""The line station's part of the demo, run inside sim/camera/lab.

Starts t1station on the lab's cameras (LAB_CAMERAS) with the box camera's
plan, scans one serial per slot as the operator would, answers the
operator's prompts with yes, then retests one failed unit on a good fixture,
prints the yield table and the Pareto and writes the results page. Exits 0
only when every run (the retest too) gave the verdict its camera's board
declares: a board's "# expect-fail: NAMES" line names the tests it must fail,
and a board without one must pass. With
--keep the panel then stays up for a person (a serial per slot, prompts in
the tiles) until the demo is stopped; --screenshot keeps a picture of the
panel with every verdict on it.

    station_line.py OUTDIR [--keep] [--port N] [--screenshot PNG]
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
STATION_DIR = os.path.join(ROOT, "tools", "t1station")
sys.path.insert(0, os.path.join(STATION_DIR, "tests"))

from harness import PYTHON, STATION, Station, wait_for  # noqa: E402

# Serial prefixes by board, so that the tables say which board a unit was on.
PREFIX = {"healthy": "HB", "faulty": "FB", "nocard": "NC"}
BOARDS = os.path.join(ROOT, "sim", "camera", "boards")


def declared_failures(board, plan_tests):
    """The tests of the plan that BOARD's scenario says must fail."""
    names = set()
    with open(board if "/" in board else os.path.join(BOARDS, board), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^#\s*expect-fail:(.*)$", line)
            if m:
                names |= set(m.group(1).split())
    return sorted(names & set(plan_tests))


def as_declared(view, board, plan_tests):
    """None, or how the run's verdict differs from what its board declares."""
    want = declared_failures(board, plan_tests)
    got = sorted(r["test"] for r in view["results"] if r["verdict"] == "fail")
    status = "fail" if want else "pass"
    if view["status"] == status and got == want:
        return None
    return "%s %s: %s%s, but its board (%s) declares %s" % (
        view["name"],
        view["serial"],
        view["status"].upper(),
        " (%s)" % ", ".join(got) if got else "",
        board,
        "%s to fail" % ", ".join(want) if want else "a pass",
    )


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out")
    p.add_argument("--keep", action="store_true")
    p.add_argument("--port", type=int, default=8036)
    p.add_argument("--screenshot")
    p.add_argument(
        "--boards",
        default="",
        help="board per camera, comma separated: a name of sim/camera/boards or a path",
    )
    args = p.parse_args()

    cams = [c.split("=") for c in os.environ["LAB_CAMERAS"].split()]
    consoles = [c.split("=", 1) for c in os.environ["LAB_CONSOLES"].split()]
    boards = args.boards.split(",") if args.boards else ["healthy"] * len(cams)
    state = os.path.join(args.out, "station")
    os.makedirs(state, exist_ok=True)
    with open(os.path.join(STATION_DIR, "plans", "box-camera.toml"), encoding="utf-8") as f:
        plan = f.read()
    plan_tests = re.findall(r'^test\s*=\s*"([^"]+)"', plan, re.M)
    board_of = {slot: board for (slot, _), board in zip(cams, boards)}
    wrong = []
    extra = ["--station", "line-1"]
    for name, path in consoles:
        extra += ["--console", "%s=%s" % (name, path)]
    st = Station(plan, cams, state=state, extra=extra, port=args.port)
    st.start()
    print("station_line: t1station serves the panel; %d slots, the box camera's plan" % len(cams))
    try:
        serials = {}
        for k, ((slot, addr), board) in enumerate(zip(cams, boards)):
            serials[slot] = "%s%08d" % (PREFIX.get(board, "XX"), 1000 + k + 1)
            r = st.start_unit(slot, serials[slot])
            assert r["ok"], r
            print("  %s (%s, %s board): scanned %s" % (slot, addr, board, serials[slot]))
        views = run_until_done(st, [s for s, _ in cams])
        failed = [s for s, v in views.items() if v["status"] != "pass"]
        good = [s for s, v in views.items() if v["status"] == "pass"]
        for slot in sorted(views):
            v = views[slot]
            bad = ", ".join(r["test"] for r in v["results"] if r["verdict"] == "fail")
            print("  %s %s: %s%s" % (slot, v["serial"], v["status"].upper(), " (%s)" % bad if bad else ""))
            wrong.append(as_declared(v, board_of[slot], plan_tests))
        if failed and good:
            # The unit was fine; its fixture was not: retested in a good slot.
            unit, slot = views[failed[0]]["serial"], good[0]
            print("station_line: retest of %s in slot %s" % (unit, slot))
            assert st.start_unit(slot, unit)["ok"]
            v = run_until_done(st, [slot])[slot]
            print("  %s %s: %s (attempt %d)" % (slot, unit, v["status"].upper(), v["attempt"]))
            wrong.append(as_declared(v, board_of[slot], plan_tests))
        if args.screenshot:
            screenshot(st, args.screenshot)
            print("station_line: panel screenshot %s" % args.screenshot)
        print()
        r = subprocess.run(
            [PYTHON, STATION, "--report", os.path.join(args.out, "results"), "--state", state],
            capture_output=True,
            text=True,
        )
        sys.stdout.write(r.stdout)
        sys.stderr.write(r.stderr)
        if args.keep:
            print("\nstation_line: the panel stays up for you (Ctrl-C ends the demo)", flush=True)
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
            signal.sigwait({signal.SIGINT, signal.SIGTERM})
        wrong = [w for w in wrong if w]
        for w in wrong:
            print("station_line: NOT AS DECLARED: " + w)
        if not wrong:
            print("station_line: every run gave the verdict its board declares")
        if r.returncode != 0:
            print("station_line: the report failed (status %d)" % r.returncode)
        return 0 if r.returncode == 0 and not wrong else 1
    finally:
        st.stop()


def run_until_done(st, slots):
    def done():
        views = {s["name"]: s for s in st.state()["slots"] if s["name"] in slots}
        for name, v in views.items():
            if v["question"]:
                st.answer(name, True)  # the operator watched and agrees
        # A verdict counts once the station has stored its run.
        return views if all(v["state"] == "done" and v["saved"] for v in views.values()) else None

    return wait_for("the units' verdicts", done, 900, 0.2)


def screenshot(st, path):
    import tempfile
    from harness import browser

    profile = tempfile.mkdtemp(prefix="t1panel-")
    d = browser(profile, "1500,760")
    try:
        d.get(st.url + "/")
        d.execute_script("localStorage.setItem('t1lang', 'en')")  # for the README's readers
        d.refresh()
        wait_for(
            "the tiles",
            lambda: d.execute_script("return document.querySelectorAll('.tile').length") == len(st.slots),
            30,
        )
        time.sleep(1)  # the tiles' last paint
        d.save_screenshot(path)
    finally:
        d.quit()


if __name__ == "__main__":
    sys.exit(main())
