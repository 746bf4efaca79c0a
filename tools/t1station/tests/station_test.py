"""The station against cameras that answer, fail, vanish or say nothing.

The cameras here are protocol-level fakes on loopback (fakecam.py), so every
fault can be produced on cue; lab_test.py runs the station against the real
rigtestd on simulated boards.
"""

import csv
import io
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "t1tool"))

import plan as planmod  # noqa: E402
from fakecam import HEALTHY  # noqa: E402
from harness import (  # noqa: E402
    Cameras,
    PYTHON,
    STATION,
    Station,
    can_echo,
    main_or_skip,
    plan_text,
    wait_for,
)


def runs(db_path):
    db = sqlite3.connect(db_path)
    try:
        return {
            r[0]: r[1:]
            for r in db.execute("SELECT serial, status, reason, attempt, run_id FROM runs ORDER BY started")
        }, db
    except sqlite3.Error:
        db.close()
        raise


class PlanTest(unittest.TestCase):
    CASES = [
        # (plan body after the name line, line of the fault, words of the reason)
        ('[[test]]\ntest = "rtc"\nmin = 1\n', 4, "rtc has no value to limit"),
        ('[[test]]\ntest = "temp-main"\nmin = 50\nmax = 40\n', 4, "min 50 is above max 40"),
        ('[[test]]\ntest = "no-such"\n', 3, "unknown test 'no-such'"),
        ('[[test]]\ntest = "rtc"\n[[test]]\ntest = "rtc"\n', 5, "rtc is in the plan twice"),
        ('[[test]]\ntest = "reset-key"\nexpect = "0011"\n', 4, "five samples"),
        ('[[test]]\ntest = "rtc"\nretries = -1\n', 4, "retries must be at least 0"),
        ('[[test]]\ntest = "quit"\n', 3, "not a test"),
        ('[[test]]\ntest = "rtc"\ncolour = 1\n', 4, "unknown test setting 'colour'"),
        ('[[test]]\ntest = "rtc"\n[aging]\nmode = 9\n', 5, "aging mode must be 0 to 5"),
        ('[[test]]\ntest = "rtc"\ntimeout = "long"\n', 4, "timeout must be a number"),
        (
            '[[test]]\ntest = "lens-far"\ntimeout = 120\n',
            4,
            "timeout 120 s is too short for lens-far: the camera itself waits up to 300 s",
        ),
        ("[[test]\n", 2, "Expected ']]'"),
        ('serial = "(AB)\\\\1"\n[[test]]\ntest = "rtc"\n', 2, "back-references cannot be used"),
        ('serial = "(?=A)[A-Z]+"\n[[test]]\ntest = "rtc"\n', 2, "look-arounds cannot be used"),
        ('serial = "[A-Z"\n[[test]]\ntest = "rtc"\n', 2, "unterminated character set"),
        ("", None, "no tests"),
    ]

    def test_bad_plans_are_refused_with_their_line(self):
        d = tempfile.mkdtemp()
        for body, line, words in self.CASES:
            path = os.path.join(d, "p.toml")
            with open(path, "w") as f:
                f.write('name = "p"\n' + body)
            with self.subTest(body=body):
                with self.assertRaises(planmod.PlanError) as cm:
                    planmod.load(path)
                self.assertEqual(cm.exception.line, line, str(cm.exception))
                self.assertIn(words, str(cm.exception))

    def test_serial_patterns_match_as_python_does_in_bounded_time(self):
        from serial_pattern import SerialPattern
        import re

        patterns = [
            r"[A-Z]{2}[0-9]{4,8}",
            r"(?i)hb-?\d{2,}",
            r"(AB|A)(C|BCD)?",
            r"^[^a-c\W]+$",
            planmod.DEFAULT_SERIAL,
            r"(|a)+b",
            r"(?a)\w{3}",
            r"X.Y",
            r"[A-Z]*?\d",
        ]
        serials = [
            "",
            "AB1234",
            "AB123456789",
            "hb-12",
            "HB99",
            "ABCD",
            "ABC",
            "AB",
            "dé_",
            "X\nY",
            "XzY",
            "aab",
            "b",
            "ABCD1234",
            "d\u0663\u0664",
            "AB-CD_12",
        ]
        for p in patterns:
            ours, python = SerialPattern(p), re.compile(p)
            for text in serials:
                self.assertEqual(ours.fullmatch(text), bool(python.fullmatch(text)), (p, text))
        # Python's own engine takes 2**60 steps over this scan; ours, a few thousand.
        self.assertFalse(SerialPattern(r"(a*)*b").fullmatch("a" * 60 + "c"))
        self.assertFalse(SerialPattern(r"(a|aa)+$").fullmatch("a" * 100 + "!"))

    def test_waits_cover_the_cameras_own(self):
        # The plan's default suits the board tests; a test the camera itself
        # waits longer for is waited for past that.
        d = tempfile.mkdtemp()
        path = os.path.join(d, "p.toml")
        with open(path, "w") as f:
            f.write(
                'name = "p"\ntimeout = 30\n'
                + "".join('[[test]]\ntest = "%s"\n' % t for t in ("rtc", "lens-far", "agingtime"))
                + '[[test]]\ntest = "lens-save"\ntimeout = 400\n'
            )
        waits = {s.test: s.timeout for s in planmod.load(path).steps}
        self.assertEqual(waits, {"rtc": 30, "lens-far": 330, "agingtime": 90, "lens-save": 400})

    def test_a_bad_plan_touches_no_camera(self):
        cams = Cameras()
        try:
            cam = cams.add()
            d = tempfile.mkdtemp()
            path = os.path.join(d, "p.toml")
            with open(path, "w") as f:
                f.write('name = "p"\n[[test]]\ntest = "rtc"\ncritical = "yes"\n')
            r = subprocess.run(
                [PYTHON, STATION, "--plan", path, "--state", d, "--slot", "A=127.0.0.1:%d" % cam.port],
                capture_output=True,
                text=True,
                timeout=60,
            )
            self.assertEqual(r.returncode, 2)
            self.assertIn("p.toml:4: critical must be true or false", r.stderr)
            self.assertEqual(cam.sessions, 0)
        finally:
            cams.close()


class StationTest(unittest.TestCase):
    def setUp(self):
        self.cams = Cameras()
        self.stations = []

    def tearDown(self):
        for s in self.stations:
            s.stop()
        self.cams.close()

    def station(self, plan, slots, **kw):
        s = Station(plan, slots, **kw).start()
        self.stations.append(s)
        return s

    def test_slots_run_in_parallel_and_faults_stay_in_their_slot(self):
        good = self.cams.add()
        hot = self.cams.add(answers={**HEALTHY, 0x1D02: ["80摄氏度"]})
        noclock = self.cams.add(answers={0x600: ["Fail"]})
        vanish = self.cams.add(drop_on=0x1D02)
        silent = self.cams.add(ignore={0x1D02})
        mute = self.cams.add(ignore={0x600}, heartbeat=0)
        plan = plan_text(
            [
                {"test": "rtc", "critical": True},
                {"test": "temp-main", "min": 0, "max": 70, "retries": 1, "timeout": 3},
                {"test": "sd"},
                {"test": "reset-key", "confirm": True},
            ],
            heartbeat_timeout=4,
        )
        names = ["good", "hot", "noclock", "vanish", "silent", "mute"]
        spare = self.cams.add()
        st = self.station(
            plan,
            [
                (n, "127.0.0.1:%d" % c.port)
                for n, c in zip(names + ["spare"], [good, hot, noclock, vanish, silent, mute, spare])
            ],
        )
        for i, n in enumerate(names):
            r = st.start_unit(n, "AB%04d" % i)
            self.assertEqual(r, {"ok": True, "reason": "", "reason_zh": ""})
        # Refused: the same serial while it runs, a malformed one, a busy slot.
        for slot, serial, words in [
            ("spare", "AB0000", "already being tested in slot good"),
            ("spare", "ab<script>", "malformed serial"),
            ("good", "AB7777", "still testing AB0000"),
        ]:
            r = st.start_unit(slot, serial)
            self.assertFalse(r["ok"])
            self.assertIn(words, r["reason"])
        self.assertEqual(spare.sessions, 0)
        q = st.wait_slot("good", lambda s: s["question"], "the reset-key prompt")
        self.assertEqual(q["question"]["pattern"], "00110")

        def finished():  # answering every prompt, as the operator would
            views = {s["name"]: s for s in st.state()["slots"] if s["name"] in names}
            for n, v in views.items():
                if v["question"]:
                    self.assertTrue(st.answer(n, True)["ok"])
            return views if all(v["state"] == "done" for v in views.values()) else None

        views = wait_for("every slot's verdict", finished)
        expect = {
            "good": ("pass", "", []),
            "hot": ("fail", "", ["temp-main"]),
            "noclock": ("fail", "", ["rtc"]),
            "vanish": ("aborted", "the camera closed the connection during temp-main", []),
            "silent": ("aborted", "no answer to temp-main within 3 s", []),
            "mute": ("aborted", "the camera went silent (no heartbeat for 4 s) during rtc", []),
        }
        for n, (status, reason, failing) in expect.items():
            v = views[n]
            self.assertEqual((v["status"], v["reason"]), (status, reason), n)
            self.assertEqual([r["test"] for r in v["results"] if r["verdict"] == "fail"], failing, n)
        hot_temp = views["hot"]["results"][1]
        self.assertEqual(
            (hot_temp["detail"], hot_temp["why"], hot_temp["value"], hot_temp["low"], hot_temp["high"]),
            ("80 is above the upper limit 70 (allowed 0..70)", "high", 80, 0, 70),
        )
        self.assertEqual(views["noclock"]["results"][0]["detail"], "the camera reported a failure (Fail)")
        # The critical clock stopped the run; the good unit got its aging and the quit.
        self.assertEqual(noclock.requests, [0x600, 0xF300])
        self.assertEqual(good.requests[-5:], [0xFF0003, 0xFF0002, 0xFF0005, 0xFF0004, 0xF300])
        self.assertEqual(hot.requests.count(0x1D02), 2)  # one retry

        st.stop()
        kept, db = runs(os.path.join(st.dir, "records.sqlite"))
        with db:
            self.assertEqual(
                {s: v[0] for s, v in kept.items()}, {"AB%04d" % i: expect[n][0] for i, n in enumerate(names)}
            )
            run_id = kept["AB0000"][3]
            rows = db.execute(
                "SELECT test, verdict, tries, answer FROM results WHERE run_id = ? " "ORDER BY seq", (run_id,)
            ).fetchall()
        self.assertEqual(rows[3], ("reset-key", "pass", 1, "yes"))
        self.assertEqual(len(rows), 8)  # four tests, then the aging set and read back twice

    def test_the_same_camera_restarted_many_times_in_a_row(self):
        # Each unit is scanned the moment the last one's verdict shows, while
        # the camera's last session is still ending: its socket resets the
        # connection, then nothing listens for a moment.
        cam = self.cams.add(restart=(0.3, 0.2))
        st = self.station(plan_text([{"test": "rtc"}], aging=False), [("A", "127.0.0.1:%d" % cam.port)])
        verdicts = []
        for k in range(25):
            self.assertEqual(st.start_unit("A", "RS%06d" % k)["ok"], True)
            v = st.wait_slot(
                "A",
                lambda s: s["state"] == "done" and s["serial"] == "RS%06d" % k and s["saved"],
                "unit %d" % k,
            )
            verdicts.append((v["status"], v["reason"]))
        self.assertEqual(verdicts, [("pass", "")] * 25)
        self.assertEqual(cam.sessions, 25)
        self.assertGreater(cam.reset, 0)  # the race was met, not dodged

    def test_operator_says_no_and_the_report_escapes_camera_texts(self):
        cam = self.cams.add()
        st = self.station(
            plan_text([{"test": "ircut-box", "confirm": True, "retries": 1}], aging=False),
            [("A", "127.0.0.1:%d" % cam.port)],
        )
        st.start_unit("A", "CD123456")
        for n in (1, 2):  # the retry asks again
            st.wait_slot(
                "A", lambda s: s["question"] and s["question"]["try"] == n, "the IR-cut prompt, try %d" % n
            )
            self.assertTrue(st.answer("A", False)["ok"])
        v = st.wait_done("A")
        self.assertEqual(v["status"], "fail")
        self.assertEqual(v["results"][0]["detail"], "the operator did not confirm it")
        _, db = runs(os.path.join(st.dir, "records.sqlite"))
        with db:
            run_id = db.execute("SELECT run_id FROM runs").fetchone()[0]
        page = st.get("/results/run/" + run_id)
        self.assertIn("fake&lt;&amp;&gt; 700", page)
        self.assertNotIn("fake<&>", page)
        # The exports carry the same run, the camera's texts as they came.
        runs_json = json.loads(st.get("/results/export.json"))
        self.assertEqual(
            [(r["serial"], r["status"], r["attempt"]) for r in runs_json], [("CD123456", "fail", 1)]
        )
        self.assertEqual(
            [(t["test"], t["tries"], t["answer"]) for t in runs_json[0]["results"]], [("ircut-box", 2, "no")]
        )
        rows = list(csv.DictReader(io.StringIO(st.get("/results/export.csv"))))
        self.assertEqual(
            [(r["serial"], r["name"], r["verdict"]) for r in rows], [("CD123456", "fake<&> 700", "fail")]
        )

    def test_operator_fixture_and_a_retest_of_the_failed_tests(self):
        flaky = self.cams.add(answers={**HEALTHY, 0x1100: ["Fail"], 0x1D02: ["91摄氏度"]})
        plan = plan_text(
            [{"test": "rtc"}, {"test": "temp-main", "min": 0, "max": 70}, {"test": "sd"}],
            top="require_operator = true\n",
        )
        slots = [("A", "127.0.0.1:%d" % flaky.port), ("B", "127.0.0.1:1")]
        d = tempfile.mkdtemp()
        badges, plan_path = os.path.join(d, "operators"), os.path.join(d, "plan.toml")
        with open(badges, "w") as f:
            f.write("# the line's operators\nOP-0042\nOP 7\n")
        with open(plan_path, "w") as f:
            f.write(plan)
        r = subprocess.run(
            [
                PYTHON,
                STATION,
                "--plan",
                plan_path,
                "--slot",
                "A=127.0.0.1",
                "--state",
                d,
                "--operators",
                badges,
            ],
            capture_output=True,
            text=True,
            timeout=60,
        )
        self.assertEqual(r.returncode, 2)
        self.assertIn("operators:3: not a badge: 'OP 7'", r.stderr)
        with open(badges, "w") as f:
            f.write("OP-0042  # day shift\n")
        st = self.station(plan, slots, extra=["--operators", badges])
        r = st.start_unit("A", "GH123456")
        self.assertEqual((r["ok"], r["reason"]), (False, "sign in first: scan your badge"))
        self.assertEqual(flaky.sessions, 0)
        self.assertFalse(st.post("/api/operator", {"operator": "bad badge"})["ok"])
        self.assertEqual(
            st.post("/api/operator", {"operator": "OP-9999"})["reason"], "unknown badge: 'OP-9999'"
        )
        self.assertTrue(st.post("/api/operator", {"operator": "OP-0042"})["ok"])
        self.assertEqual(st.state()["operator"], "OP-0042")
        for slot, label, refused in [
            ("A", "FX-01", ""),
            ("B", "FX-01", "bound to slot A"),
            ("B", "a b", "not a fixture label"),
        ]:
            r = st.post("/api/slots/%s/fixture" % slot, {"fixture": label})
            self.assertEqual(r["ok"], not refused, label)
            self.assertIn(refused, r["reason"])
        self.assertFalse(st.post("/api/slots/A/retest", {})["ok"])  # nothing run yet
        self.assertTrue(st.start_unit("A", "GH123456")["ok"])
        first = st.wait_done("A")
        self.assertEqual([r["test"] for r in first["results"] if r["verdict"] == "fail"], ["temp-main", "sd"])
        self.assertTrue(first["retestable"])
        # The camera is mended; only the two failed tests run again, then the aging.
        flaky.answers.update(HEALTHY)
        before = len(flaky.requests)
        self.assertTrue(st.post("/api/slots/A/retest", {})["ok"])
        again = st.wait_done("A")
        self.assertEqual(
            (again["status"], again["attempt"], again["retest_of"]), ("pass", 2, first["run_id"])
        )
        self.assertEqual(
            flaky.requests[before:], [0x1D02, 0x1100, 0xFF0003, 0xFF0002, 0xFF0005, 0xFF0004, 0xF300]
        )
        self.assertFalse(again["retestable"])
        # B's address answers an echo (loopback), though no camera serves
        # it: seen without a run. Without the right to echo it stays unknown.
        if can_echo():
            st.wait_slot("B", lambda s: s["reach"]["state"] == "up", "B's camera check")
        else:
            self.assertEqual(st.slot("B")["reach"]["state"], "unknown")
        st.stop()
        # A restarted station keeps the binding; the records keep who, where and what.
        st2 = self.station(plan, slots, state=st.dir)
        self.assertEqual(st2.slot("A")["fixture"], "FX-01")
        self.assertEqual(st2.state()["operator"], "")
        st2.stop()
        db = sqlite3.connect(os.path.join(st.dir, "records.sqlite"))
        with db:
            got = db.execute(
                "SELECT attempt, status, operator, fixture, retest_of = '' " "FROM runs ORDER BY started"
            ).fetchall()
            temp = db.execute(
                "SELECT value, low, high, detail FROM results WHERE test = " "'temp-main' ORDER BY rowid"
            ).fetchall()
        self.assertEqual(got, [(1, "fail", "OP-0042", "FX-01", 1), (2, "pass", "OP-0042", "FX-01", 0)])
        self.assertEqual(
            temp, [(91.0, 0.0, 70.0, "91 is above the upper limit 70 (allowed 0..70)"), (49.0, 0.0, 70.0, "")]
        )

    def test_restart_aborts_the_run_in_progress_and_keeps_finished_ones(self):
        cam = self.cams.add()
        plan = plan_text([{"test": "rtc"}, {"test": "reset-key", "confirm": True}], aging=False)
        st = self.station(plan, [("A", "127.0.0.1:%d" % cam.port)])
        st.start_unit("A", "EF123456")
        st.wait_slot("A", lambda s: s["question"], "the prompt")
        st.answer("A", True)
        self.assertEqual(st.wait_done("A")["status"], "pass")
        st.start_unit("A", "EF123456")
        st.wait_slot("A", lambda s: s["question"], "the prompt of the retest")
        st.stop(signal.SIGKILL)  # a power cut, not a clean stop
        again = self.station(plan, [("A", "127.0.0.1:%d" % cam.port)], state=st.dir)
        self.assertIn("1 run(s) left in progress", again.read_log())
        again.stop()
        db = sqlite3.connect(os.path.join(st.dir, "records.sqlite"))
        with db:
            got = db.execute(
                "SELECT attempt, status, reason, (SELECT COUNT(*) FROM results t "
                "WHERE t.run_id = r.run_id) FROM runs r ORDER BY started"
            ).fetchall()
        self.assertEqual(got, [(1, "pass", "", 2), (2, "aborted", "station restarted during the run", 1)])


if __name__ == "__main__":
    main_or_skip()
