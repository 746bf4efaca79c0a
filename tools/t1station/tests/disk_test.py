"""Records on a disk that fills up or goes read-only: no verdict is shown
as final for a run the records do not have, nothing is lost, and the runs
land by themselves once there is room again, even across a killed station.

The small disks are tmpfs mounts in a private mount namespace, so the
kernel's own ENOSPC and EROFS reach SQLite. Needs root (CI has it); skips,
saying why, elsewhere.
"""

import fcntl
import json
import os
import re
import shutil
import struct
import signal
import sqlite3
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import PYTHON, STATION, Cameras, Station, browser, chromium, plan_text, wait_for  # noqa: E402
import testmain  # noqa: E402 (on the path harness puts it on)

SKIP = testmain.SKIP

PLAN = plan_text(
    [{"test": "rtc"}, {"test": "temp-main", "min": 0, "max": 70}, {"test": "reset-key", "confirm": True}],
    aging=False,
)
NAMESPACED = "T1STATION_DISK_TEST_NS"
EXT4_IOC_SHUTDOWN = 0x8004587D  # _IOR('X', 125, __u32)
EXT4_GOING_FLAGS_NOLOGFLUSH = 2


def mount_small_disk(path, size="2m"):
    os.makedirs(path, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % size, "t1disk", path], check=True)


def fill(path):
    """Takes every free block of the file system at PATH."""
    filler = os.path.join(path, "filler")
    fd = os.open(filler, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        for block in (65536, 512):  # then the last partial blocks too
            try:
                while True:
                    os.write(fd, b"\0" * block)
            except OSError:
                pass
    finally:
        os.close(fd)
    return filler


def stored(db_path):
    db = sqlite3.connect("file:%s?mode=ro" % db_path, uri=True)
    try:
        return {
            r[0]: (r[1], r[2], r[3])
            for r in db.execute(
                "SELECT serial, status, reason, (SELECT COUNT(*) FROM results t "
                "WHERE t.run_id = r.run_id) FROM runs r"
            )
        }
    finally:
        db.close()


class DiskTest(unittest.TestCase):
    def setUp(self):
        self.cams = Cameras()
        self.addCleanup(self.cams.close)
        self.tmp = tempfile.mkdtemp(prefix="t1disk-")
        self.disk = os.path.join(self.tmp, "disk")
        mount_small_disk(self.disk)
        self.addCleanup(subprocess.run, ["umount", "-l", self.disk])
        self.stations = []

    def station(self, slots, state, **kw):
        os.makedirs(state, exist_ok=True)
        st = Station(PLAN, slots, state=state, **kw)
        st.log_path = os.path.join(self.tmp, "station-%d.log" % len(self.stations))  # off the small disk
        st.start()
        self.stations.append(st)
        self.addCleanup(st.stop)
        return st

    def answer_until(self, st, slot, predicate, what):
        def check():
            v = st.slot(slot)
            if v["question"]:
                st.answer(slot, True)
            return v if predicate(v) else None

        return wait_for("slot %s: %s" % (slot, what), check)

    def test_full_disk_holds_the_verdict_until_the_run_is_stored(self):
        cam = self.cams.add()
        st = self.station([("A", "127.0.0.1:%d" % cam.port)], state=os.path.join(self.disk, "st"))
        filler = fill(self.disk)
        self.assertTrue(st.start_unit("A", "AB123456")["ok"])
        v = self.answer_until(st, "A", lambda v: v["state"] == "done", "the end of the run")
        self.assertEqual((v["status"], v["saved"]), ("pass", False))
        self.assertGreaterEqual(st.state()["pending"], 1)
        # The next unit waits until this one is on record.
        r = st.start_unit("A", "AB123457")
        self.assertFalse(r["ok"])
        self.assertIn("AB123456 in slot A is not saved yet (SQLITE_FULL", r["reason"])
        log = st.read_log()
        self.assertIn("not saved (SQLITE_FULL: database or disk is full)", log)
        self.assertNotIn("no transaction is active", log)
        self.assertIn("AB123456 PASS, NOT SAVED yet", log)
        self.assertEqual(stored(os.path.join(st.dir, "records.sqlite")), {})
        self.panel_shows_not_saved(st)

        os.unlink(filler)  # room again, with the station still up
        v = st.wait_slot("A", lambda v: v["saved"], "the run stored")
        self.assertEqual(v["status"], "pass")
        self.assertEqual(st.state()["pending"], 0)
        self.assertEqual(stored(os.path.join(st.dir, "records.sqlite")), {"AB123456": ("pass", "", 3)})
        self.assertEqual(os.listdir(os.path.join(st.dir, "spill")), [])
        self.assertTrue(st.start_unit("A", "AB123457")["ok"])

    def panel_shows_not_saved(self, st):
        why = chromium.missing()
        if why:
            print(why + ": the panel's not-saved tile is not looked at", file=sys.stderr)
            return
        from selenium.webdriver.common.by import By

        profile = tempfile.mkdtemp(prefix="t1disk-profile-")
        d = browser(profile, "700,600")
        try:
            d.get(st.url + "/")
            d.execute_script("localStorage.setItem('t1lang', 'en')")
            d.refresh()
            tile = wait_for("the tile", lambda: d.find_elements(By.CSS_SELECTOR, '.tile[data-slot="A"]'))[0]
            wait_for("NOT SAVED", lambda: tile.find_element(By.CSS_SELECTOR, ".verdict").text == "NOT SAVED")
            self.assertIn("unsaved", tile.get_attribute("class"))
            self.assertNotIn("PASS", tile.text)
            art = os.environ.get("T1STATION_ARTIFACTS")
            if art:
                os.makedirs(art, exist_ok=True)
                d.save_screenshot(os.path.join(art, "disk-not-saved.png"))
        finally:
            d.quit()
            shutil.rmtree(profile, True)

    def test_spilled_runs_survive_a_killed_station(self):
        # The records on the full disk, the spill files beside the state.
        cams = [self.cams.add(), self.cams.add()]
        state = os.path.join(self.tmp, "state")
        db = os.path.join(self.disk, "records.sqlite")
        slots = [("A", "127.0.0.1:%d" % cams[0].port), ("B", "127.0.0.1:%d" % cams[1].port)]
        st = self.station(slots, state=state, db=db)
        filler = fill(self.disk)
        st.start_unit("A", "CD100001")
        st.start_unit("B", "CD100002")
        self.answer_until(st, "A", lambda v: v["state"] == "done", "A's verdict")
        st.wait_slot("B", lambda v: v["question"], "B's prompt")
        self.assertEqual(len(os.listdir(os.path.join(state, "spill"))), 2)
        st.stop(signal.SIGKILL)
        os.unlink(filler)
        again = self.station(slots, state=state, db=db)
        self.assertIn("2 run(s) kept in spill files by the last start: 2 saved now", again.read_log())
        self.assertEqual(
            stored(db),
            {"CD100001": ("pass", "", 3), "CD100002": ("aborted", "station restarted during the run", 2)},
        )
        self.assertEqual(os.listdir(os.path.join(state, "spill")), [])

    def test_a_disk_that_fails_outright_leaves_the_run_in_the_log(self):
        # ext4 on a loop device, shut down under the station: every write
        # fails (EIO), the spill file too. The run must still not be lost.
        image, disk = os.path.join(self.tmp, "ext4.img"), os.path.join(self.tmp, "ext4")
        os.makedirs(disk)
        made = subprocess.run(["mkfs.ext4", "-q", "-F", image, "16M"], capture_output=True, text=True)
        mounted = (
            made.returncode == 0
            and subprocess.run(["mount", "-o", "loop", image, disk], capture_output=True).returncode == 0
        )
        if not mounted:
            self.skipTest("no ext4 on a loop device here: %s" % made.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", "-l", disk])
        cam = self.cams.add()
        st = self.station([("A", "127.0.0.1:%d" % cam.port)], state=os.path.join(disk, "st"))
        self.assertTrue(st.start_unit("A", "GH123456")["ok"])
        st.wait_slot("A", lambda v: v["question"], "the prompt")
        fd = os.open(disk, os.O_RDONLY)
        try:
            fcntl.ioctl(fd, EXT4_IOC_SHUTDOWN, struct.pack("I", EXT4_GOING_FLAGS_NOLOGFLUSH))
        finally:
            os.close(fd)
        v = self.answer_until(st, "A", lambda v: v["state"] == "done", "the end of the run")
        self.assertEqual((v["status"], v["saved"]), ("pass", False))
        st.stop()
        log = st.read_log()
        self.assertIn("not saved (SQLITE_IOERR", log)
        m = re.search(r"run \S+ NOT SAVED and no spill file; the run whole: (.*)", log)
        self.assertIsNotNone(m, log)
        run = json.loads(m.group(1))
        self.assertEqual(
            (run["serial"], run["status"], [r["test"] for r in run["results"]]),
            ("GH123456", "pass", ["rtc", "temp-main", "reset-key"]),
        )

    def test_read_only_records_stop_the_station_at_start(self):
        cam = self.cams.add()
        state = os.path.join(self.disk, "st")
        self.station([("A", "127.0.0.1:%d" % cam.port)], state=state).stop()
        subprocess.run(["mount", "-o", "remount,ro", self.disk], check=True)
        r = subprocess.run(
            [
                PYTHON,
                STATION,
                "--plan",
                os.path.join(state, "plan.toml"),
                "--state",
                state,
                "--listen",
                "127.0.0.1:0",
                "--slot",
                "A=127.0.0.1:%d" % cam.port,
            ],
            capture_output=True,
            text=True,
            timeout=60,
        )
        self.assertEqual(r.returncode, 2, r.stderr)
        self.assertIn("t1station: records: SQLITE_", r.stderr)
        self.assertEqual(cam.sessions, 0)


def main():
    if os.geteuid() != 0:
        print("SKIP: the small disks are mounts, which need root")
        return SKIP
    if not os.environ.get(NAMESPACED):
        r = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", PYTHON, os.path.abspath(__file__)]
            + sys.argv[1:],
            env=dict(os.environ, **{NAMESPACED: "1"}),
        )
        return r.returncode
    return testmain.run()


if __name__ == "__main__":
    sys.exit(main())
