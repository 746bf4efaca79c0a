"""Records in a real PostgreSQL shared by two stations: both writing at
once, the database stopped in the middle and started again, a station
killed while the database was away; every run there exactly once, whole."""

import json
import os
import signal
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import Cameras, Station, main_or_skip, plan_text, wait_for  # noqa: E402
from pgcluster import Cluster, pg_bin  # noqa: E402

try:
    import psycopg
except ImportError:
    psycopg = None

PLAN = plan_text(
    [
        {"test": "rtc"},
        {"test": "temp-main", "min": 0, "max": 70},
        {"test": "sd"},
        {"test": "reset-key", "expect": "00110"},
    ]
)


class Line:
    """Keeps every slot of some stations busy with new serials."""

    def __init__(self, stations, units_per_slot):
        self.todo = {(st, name): [] for st in stations for name, _ in st.slots}
        self.made = 0
        self.started = []
        self.add(units_per_slot)

    def add(self, units_per_slot):
        for (st, name), serials in self.todo.items():
            serials += ["%s%s%04d" % (st.prefix, name[1:], self.made + k) for k in range(units_per_slot)]
        self.made += units_per_slot

    def step(self):
        """Starts the next unit in idle slots; True when all have finished."""
        busy = False
        for (st, name), serials in self.todo.items():
            v = st.slot(name)
            if v["state"] == "running":
                busy = True
            elif serials:
                serial = serials.pop(0)
                self.assertOk(st.start_unit(name, serial), serial)
                self.started.append(serial)
                busy = True
        return not busy

    @staticmethod
    def assertOk(r, serial):
        if not r["ok"]:
            raise AssertionError("%s refused: %s" % (serial, r["reason"]))


class PostgresTest(unittest.TestCase):
    def setUp(self):
        if psycopg is None or pg_bin() is None:
            raise unittest.SkipTest("PostgreSQL or psycopg missing")
        self.pg = Cluster()
        self.addCleanup(self.pg.close)
        self.cams = Cameras()
        self.addCleanup(self.cams.close)

    def station(self, prefix, n_slots, delay=None, **kw):
        slots = []
        for k in range(n_slots):
            cam = self.cams.add(delay=delay or {})
            slots.append(("s%d" % k, "127.0.0.1:%d" % cam.port))
        st = Station(PLAN, slots, db=self.pg.url, **kw)
        st.extra += ["--station", "station" + prefix]
        st.prefix = prefix
        st.start()
        self.addCleanup(st.stop)
        return st

    def rows(self):
        with psycopg.connect(self.pg.url) as c:
            runs = c.execute(
                "SELECT serial, status, station, (SELECT COUNT(*) FROM results t "
                "WHERE t.run_id = r.run_id) FROM runs r"
            ).fetchall()
        return runs

    def check_exactly_once(self, serials, statuses=("pass",)):
        runs = self.rows()
        got = sorted(r[0] for r in runs)
        self.assertEqual(got, sorted(serials))  # each once, none missing
        for serial, status, station, results in runs:
            self.assertIn(status, statuses, serial)
            if status == "pass":
                self.assertEqual(results, 8, serial)  # four tests, aging set and read twice

    def test_two_stations_at_once(self):
        a, b = self.station("AA", 4), self.station("BB", 4)
        line = Line([a, b], 3)
        wait_for("the line's units", line.step, 300, 0.1)
        for st in (a, b):
            wait_for("an empty outbox", lambda: st.state()["pending"] == 0, 60)
        self.check_exactly_once(line.started)
        self.assertEqual({r[2] for r in self.rows()}, {"stationAA", "stationBB"})
        # The test engineer's figures read the same from the shared server,
        # each station's alone under its filter.
        summary = json.loads(a.get("/results/summary.json?station=stationBB"))
        self.assertEqual(
            [(r["station"], r["units"], r["first_pass"], r["final"], r["runs"]) for r in summary["by_day"]],
            [("stationBB", 12, 12, 12, 12)],
        )
        self.assertEqual(sorted(r["slot"] for r in summary["by_fixture"]), ["s0", "s1", "s2", "s3"])
        temp = summary["capability"][0]
        self.assertEqual(
            (temp["test"], temp["n"], temp["low"], temp["high"], temp["mean"]), ("temp-main", 12, 0, 70, 49)
        )
        page = a.get("/results?lang=en&station=stationBB&slot=s1")
        self.assertIn("Yield by slot and fixture", page)
        self.assertEqual(sum(r["units"] for r in json.loads(a.get("/results/summary.json"))["by_day"]), 24)

    def test_database_away_in_the_middle(self):
        # SD takes a moment, so that runs are in flight when the server stops.
        a = self.station("CC", 3, delay={0x1100: 0.3})
        b = self.station("DD", 3, delay={0x1100: 0.3})
        line = Line([a, b], 4)
        wait_for("the first records on the server", lambda: line.step() or len(self.rows()) >= 3, 120, 0.1)
        self.pg.stop()
        # Units started once the server is gone can only wait in the outbox.
        line.add(2)
        wait_for("the line's units", line.step, 300, 0.1)
        self.assertGreater(a.state()["pending"], 0)
        self.assertGreater(b.state()["pending"], 0)
        # Station DD dies with a unit at its operator prompt while the server is away.
        b.stop()
        b2 = Station(
            plan_text([{"test": "ircut-box", "confirm": True}], aging=False),
            b.slots,
            db=self.pg.url,
            state=b.dir,
            extra=["--station", "stationDD"],
        )
        b2.start()
        self.assertTrue(b2.start_unit("s0", "DD990001")["ok"])
        b2.wait_slot("s0", lambda s: s["question"], "the prompt")
        b2.stop(signal.SIGKILL)
        self.pg.start()
        b3 = Station(PLAN, b.slots, db=self.pg.url, state=b.dir, extra=["--station", "stationDD"])
        b3.start()
        self.addCleanup(b3.stop)
        for st in (a, b3):
            wait_for("the outbox sent", lambda: st.state()["pending"] == 0, 120, 0.1)
        self.check_exactly_once(line.started + ["DD990001"], ("pass", "aborted"))
        aborted = [r for r in self.rows() if r[1] == "aborted"]
        self.assertEqual([r[0] for r in aborted], ["DD990001"])


if __name__ == "__main__":
    main_or_skip()
