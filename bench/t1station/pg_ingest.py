#!/usr/bin/python3
"""Records per second that one PostgreSQL takes from 50 stations of 16 slots.

    bench/t1station/pg_ingest.py [--stations 50] [--slots 16] [--seconds 10]
                                 [--rates 25,50,100,200,400]

Starts a throw-away cluster (as the tests do) and simulated stations at the
records layer: each station is the station's own PostgreSQL records with an
outbox of its own, and each of its slots saves runs as a real slot does (at
the start, after each of 22 tests, at the end). For each offered rate (runs
per second over all stations, spread evenly) it runs SECONDS and reports the
runs and test rows committed per second (over the step and the time the
last outbox then took to empty), the outbox backlog at the end of the step
and that flush time; the line's capacity is the highest rate whose backlog
stays small (what is in flight) and whose flush takes no time.
"""

import argparse
import asyncio
import multiprocessing
import os
import random
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
STATION = os.path.join(HERE, "..", "..", "tools", "t1station")
sys.path[:0] = [STATION, os.path.join(STATION, "..", "t1tool"), os.path.join(STATION, "tests")]

TESTS = 22


async def station_worker(url, state, name, slots, rate_per_slot, seconds):
    import records

    rec = records.PostgresRecords(url, os.path.join(state, name + ".outbox"), name, lambda t: None)
    await rec.start()
    rng = random.Random(name)

    async def slot(k):
        end = time.monotonic() + seconds
        period = 1.0 / rate_per_slot
        next_at = time.monotonic() + rng.random() * period
        while next_at < end:
            await asyncio.sleep(max(0, next_at - time.monotonic()))
            next_at += period
            started = time.time()
            run = {
                "run_id": str(uuid.uuid4()),
                "serial": "PG%s%02d%06d" % (name, k, rng.randrange(10**6)),
                "station": name,
                "slot": "s%d" % k,
                "plan_name": "bench",
                "plan_hash": "0",
                "attempt": 1,
                "started": started,
                "ended": None,
                "day": records.day_of(started),
                "status": "running",
                "reason": "",
                "console": "",
                "results": [],
            }
            rec.save(run)
            for t in range(TESTS):
                run["results"].append(
                    {
                        "seq": t + 1,
                        "code": 0x600 + t,
                        "test": "t%d" % t,
                        "name": "测试%d" % t,
                        "values": ["Pass"],
                        "verdict": "pass",
                        "seconds": 1.0,
                        "tries": 1,
                    }
                )
                rec.save(run)
            run.update(status="pass", ended=time.time())
            rec.save(run)

    await asyncio.gather(*(slot(k) for k in range(slots)))
    backlog = rec.pending()
    t = time.monotonic()
    await rec.stop(flush_seconds=60)
    return backlog, time.monotonic() - t


def worker(args):
    url, state, names, slots, rate_per_slot, seconds = args

    async def all_():
        return await asyncio.gather(
            *(station_worker(url, state, n, slots, rate_per_slot, seconds) for n in names)
        )

    out = asyncio.run(all_())
    return sum(b for b, _ in out), max(f for _, f in out)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--stations", type=int, default=50)
    p.add_argument("--slots", type=int, default=16)
    p.add_argument("--seconds", type=float, default=10)
    p.add_argument("--rates", default="25,50,100,200,400")
    p.add_argument("--procs", type=int, default=5)
    args = p.parse_args()
    from pgcluster import Cluster
    import psycopg

    pg = Cluster()
    try:
        state = tempfile.mkdtemp(prefix="t1ingest-")
        names = ["st%02d" % i for i in range(args.stations)]
        groups = [names[i :: args.procs] for i in range(args.procs)]
        print(
            "%d stations x %d slots, %d processes; PostgreSQL through a Unix socket"
            % (args.stations, args.slots, args.procs)
        )
        print("%10s %12s %14s %16s %10s" % ("offered", "runs/s", "test rows/s", "backlog (runs)", "flush s"))
        import records

        with psycopg.connect(pg.url, autocommit=True) as c:
            records.migrate_postgres(c)
        for rate in [float(r) for r in args.rates.split(",")]:
            with psycopg.connect(pg.url) as c:
                before = c.execute("SELECT COUNT(*) FROM runs WHERE status = 'pass'").fetchone()[0]
            per_slot = rate / (args.stations * args.slots)
            with multiprocessing.Pool(args.procs) as pool:
                out = pool.map(
                    worker, [(pg.url, state, g, args.slots, per_slot, args.seconds) for g in groups]
                )
            backlog, flush = sum(b for b, _ in out), max(f for _, f in out)
            with psycopg.connect(pg.url) as c:
                after = c.execute("SELECT COUNT(*) FROM runs WHERE status = 'pass'").fetchone()[0]
            done = after - before
            # Over the offered window and the time the last outbox took to empty.
            span = args.seconds + flush
            print(
                "%10.0f %12.1f %14.0f %16d %10.1f" % (rate, done / span, done * TESTS / span, backlog, flush),
                flush=True,
            )
    finally:
        pg.close()


if __name__ == "__main__":
    main()
