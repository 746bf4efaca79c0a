#!/usr/bin/python3
"""How long the station's results page takes over many runs.

    bench/t1station/results_page.py [--runs N] [--db FILE]

Generates N runs (default 100,000) of the box camera's plan into a SQLite
file through the station's own migrations and insert statements (about 18
tests per run, some retests, some failures and aborted runs), then renders
the overview page (yield by day, fixture and operator, the trend, Pareto,
measured values and their capability, time per test, latest runs), the same
for one station and one fixture, the summary export, a per-serial history
and one run's report, each several times, and prints the best and
median times. The target: the overview in under a second at 100,000 runs.
"""

import argparse
import os
import random
import statistics
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
STATION = os.path.join(HERE, "..", "..", "tools", "t1station")
sys.path[:0] = [STATION, os.path.join(STATION, "..", "t1tool")]

import plan as planmod  # noqa: E402
import records  # noqa: E402
import results  # noqa: E402

FAILS = {"rtc": 0.02, "alarm2": 0.03, "rs485": 0.04, "sd": 0.01, "abf-key": 0.015, "temp-main": 0.005}


def generate(path, n_runs, seed=1):
    rng = random.Random(seed)
    plan = planmod.load(os.path.join(STATION, "plans", "box-camera.toml"))
    steps = plan.steps + [
        planmod.Step(c, t, "")
        for c, t in (
            (0xFF0003, "agingmode-set"),
            (0xFF0002, "agingmode"),
            (0xFF0005, "agingtime-set"),
            (0xFF0004, "agingtime"),
        )
    ]
    db = records.open_sqlite(path)
    records.migrate_sqlite(db)
    dialect = records.Dialect(False)
    t0 = time.time() - 60 * 86400
    cur = db.cursor()
    cur.execute("BEGIN")
    serial_no, retest = 0, []
    for i in range(n_runs):
        if retest and rng.random() < 0.5:
            serial, attempt = retest.pop()
        else:
            serial_no += 1
            serial, attempt = "HB%08d" % serial_no, 1
        started = t0 + i * 50.0
        run = {
            "run_id": str(uuid.UUID(int=rng.getrandbits(128))),
            "serial": serial,
            "station": "line-%d" % (i % 4 + 1),
            "slot": "cam%d" % (i % 16 + 1),
            "plan_name": plan.name,
            "plan_hash": plan.digest,
            "attempt": attempt,
            "started": started,
            "day": records.day_of(started),
            "status": "pass",
            "reason": "",
            "console": "",
            "results": [],
            "operator": "OP-%03d" % (i // 600 % 12),
            "fixture": "FX-%02d" % (i % 16 + 1),
            "retest_of": "",
        }
        aborted = rng.random() < 0.005
        for k, step in enumerate(steps):
            if aborted and k > 5:
                run.update(status="aborted", reason="the camera closed the connection")
                break
            fail = rng.random() < FAILS.get(step.test, 0.0) / attempt
            # The measured values the capability section reads: the board's
            # temperature within its limits, the aging reads as written.
            value = {"temp-main": round(rng.gauss(48, 5)), "agingmode": 1, "agingtime": 120}.get(step.test)
            run["results"].append(
                {
                    "seq": k + 1,
                    "code": step.code,
                    "test": step.test,
                    "name": step.test,
                    "values": ["Fail" if fail else "Pass"],
                    "verdict": "fail" if fail else "pass",
                    "seconds": max(0.01, rng.gauss(step.seconds or 0.2, 0.1 + step.seconds * 0.05)),
                    "tries": 1,
                    "answer": "",
                    "detail": "",
                    "value": value,
                    "low": step.min if value is not None else None,
                    "high": step.max if value is not None else None,
                }
            )
            if fail:
                run["status"] = "fail"
        run["ended"] = started + sum(r["seconds"] for r in run["results"])
        if run["status"] != "pass" and attempt < 3:
            retest.append((serial, attempt + 1))
        records.write_run(cur, dialect, run)
        if i % 5000 == 4999:
            cur.execute("COMMIT")
            cur.execute("BEGIN")
    cur.execute("COMMIT")
    db.execute("ANALYZE")
    db.close()


def timed(fn, repeat):
    out = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        out.append(time.perf_counter() - t)
    return min(out), statistics.median(out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=100000)
    p.add_argument("--db")
    p.add_argument("--repeat", type=int, default=5)
    args = p.parse_args()
    path = args.db or os.path.join(tempfile.mkdtemp(prefix="t1bench-"), "records.sqlite")
    if not os.path.exists(path):
        t = time.perf_counter()
        generate(path, args.runs)
        print("generated %d runs in %.1f s: %s" % (args.runs, time.perf_counter() - t, path))
    import sqlite3

    conn = sqlite3.connect(path)
    d = records.Dialect(False)
    n_runs, n_results = conn.execute(
        "SELECT (SELECT COUNT(*) FROM runs), (SELECT COUNT(*) FROM results)"
    ).fetchone()
    serial = conn.execute("SELECT serial FROM runs WHERE attempt = 2 LIMIT 1").fetchone()[0]
    run_id = conn.execute("SELECT run_id FROM runs LIMIT 1").fetchone()[0]
    print("%d runs, %d test results" % (n_runs, n_results))
    for what, fn in (
        ("overview page", lambda: results.overview(conn, d)),
        ("one station's", lambda: results.overview(conn, d, results.View({"station": "line-2"}))),
        ("one fixture's", lambda: results.overview(conn, d, results.View({"fixture": "FX-03"}))),
        ("summary export", lambda: results.summary_json(conn, d)),
        ("serial history", lambda: results.history(conn, d, serial)),
        ("one run's report", lambda: results.run_report(conn, d, run_id)),
    ):
        best, median = timed(fn, args.repeat)
        print("%-18s best %7.1f ms  median %7.1f ms" % (what, best * 1e3, median * 1e3))


if __name__ == "__main__":
    main()
