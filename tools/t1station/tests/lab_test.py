"""The station against the real rigtestd on simulated boards: three cameras
on a bridge in private namespaces (sim/camera/lab), the line's own plan, the
operator's prompts answered, a camera unplugged in the middle of its run.

Run it as root (CI does): it skips, saying why, where namespaces cannot be
made. Argument: the build tree.
"""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, HERE)

from harness import Station, wait_for  # noqa: E402
import testmain  # noqa: E402 (on the path harness puts it on)

SKIP = testmain.SKIP

BUILD = None


def lab_plan():
    with open(os.path.join(HERE, "..", "plans", "box-camera.toml"), encoding="utf-8") as f:
        text = f.read()
    # Quicker to notice the unplugged camera than the line's 20 s.
    return text.replace("heartbeat_timeout = 20", "heartbeat_timeout = 12")


class LabTest(unittest.TestCase):
    def test_the_same_camera_unit_after_unit(self):
        # Each unit is scanned as soon as the last verdict shows, while the
        # camera's last rigtestd is still ending and the next not yet
        # listening: every run must reach the new one.
        cams = dict(c.split("=") for c in os.environ["LAB_CAMERAS"].split())
        plan = 'name = "quick"\nserial = "[A-Z]{2}[0-9]{6}"\n[[test]]\ntest = "rtc"\n'
        st = Station(plan, [("cam1", cams["cam1"])]).start()
        self.addCleanup(st.stop)
        got = []
        for k in range(40):
            serial = "RS%06d" % k
            self.assertTrue(st.start_unit("cam1", serial)["ok"])
            v = st.wait_slot(
                "cam1", lambda s: s["serial"] == serial and s["state"] == "done" and s["saved"], serial, 60
            )
            got.append((v["status"], v["reason"]))
        self.assertEqual(got, [("pass", "")] * 40)

    def test_three_cameras_one_unplugged(self):
        cams = dict(c.split("=") for c in os.environ["LAB_CAMERAS"].split())
        consoles = dict(c.split("=", 1) for c in os.environ["LAB_CONSOLES"].split())
        slots = sorted(cams.items())
        extra = []
        for name, path in sorted(consoles.items()):
            extra += ["--console", "%s=%s" % (name, path)]
        st = Station(lab_plan(), slots, extra=extra).start()
        self.addCleanup(st.stop)
        serials = {"cam1": "HB00000001", "cam2": "FB00000002", "cam3": "HB00000003"}
        for slot, serial in serials.items():
            self.assertTrue(st.start_unit(slot, serial)["ok"])
        # cam3 is unplugged while its RS485 test runs: the cable, not the camera.
        st.wait_slot(
            "cam3", lambda s: s["current"] and s["current"]["test"] == "rs485", "the RS485 test", 120
        )
        subprocess.run(["ip", "link", "del", "c3"], check=True)

        def finished():
            views = {s["name"]: s for s in st.state()["slots"]}
            for n, v in views.items():
                if v["question"]:
                    st.answer(n, True)
            return views if all(v["state"] == "done" for v in views.values()) else None

        views = wait_for("every verdict", finished, 300, 0.2)
        self.assertEqual(views["cam1"]["status"], "pass", views["cam1"])
        self.assertEqual(views["cam2"]["status"], "fail")
        self.assertEqual(
            sorted(r["test"] for r in views["cam2"]["results"] if r["verdict"] == "fail"),
            ["alarm2", "rs485", "rtc"],
        )
        self.assertEqual(views["cam3"]["status"], "aborted")
        self.assertIn("no heartbeat", views["cam3"]["reason"])
        # The faulty board's console is kept with its run.
        import sqlite3

        db = sqlite3.connect(os.path.join(st.dir, "records.sqlite"))
        with db:
            console = db.execute("SELECT console FROM runs WHERE serial = 'FB00000002'").fetchone()[0]
        self.assertIn("T1_TESTCODE_RTC", console)
        # A failing test with a retry in the plan is run again, on the board's clock too.
        with db:
            tries = dict(
                db.execute(
                    "SELECT test, MAX(tries) FROM results JOIN runs USING (run_id)"
                    " WHERE serial = 'FB00000002' GROUP BY test"
                ).fetchall()
            )
        self.assertEqual((tries["alarm2"], tries["rs485"], tries["rtc"]), (2, 2, 1))


def main():
    if os.environ.get("LAB_CAMERAS"):
        testmain.main([sys.argv[0]])
    build = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("lab_test: skipped: needs root for the cameras' namespaces and the bridge")
        sys.exit(SKIP)
    for f in ("bin/rigtestd", "sim/cmd_server", "sim/libsimboard.so"):
        if not os.path.exists(os.path.join(build, f)):
            print("lab_test: %s missing in %s" % (f, build))
            sys.exit(1)
    ns = ["unshare", "--net", "--mount", "--pid", "--fork", "--mount-proc", "--kill-child=TERM"]
    probe = subprocess.run(ns + ["sh", "-c", "ip link add br0 type bridge"], capture_output=True, text=True)
    if probe.returncode != 0:
        print("lab_test: skipped: cannot make namespaces with a bridge: %s" % probe.stderr.strip())
        sys.exit(SKIP)
    out = tempfile.mkdtemp(prefix="t1station-lab-")
    board = lambda b: os.path.join(ROOT, "sim", "camera", "boards", b)  # noqa: E731
    # The healthy and the faulty camera on their boards' clocks: their waits
    # end at once and what they compute from time stays right. The third stays
    # on real time: it is unplugged while the station sees it in its RS485
    # step, which on the board's clock could be over before the poll sees it.
    boards = ["--fast", board("healthy"), "--fast", board("faulty"), board("healthy")]
    r = subprocess.run(
        ns
        + [os.path.join(ROOT, "sim", "camera", "lab"), build, out]
        + boards
        + ["--", "/usr/bin/python3", os.path.abspath(__file__)]
    )
    sys.exit(r.returncode)


if __name__ == "__main__":
    main()
