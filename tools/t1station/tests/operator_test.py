"""An operator's shift in a real browser (headless chromium), with a
scanner's keystrokes and no mouse: every key goes to whatever has the focus,
as a scanner's do.

The badge first (the plan requires a signed-in operator), a fixture label
bound to a tile, units scanned one after another with the focus moving on by
itself, the camera that is not there shown before any scan, two prompts
answered by Y/N after a reload (the oldest first) while a scan in the middle
of them starts a unit instead of answering, a sound for each verdict and none
once turned off, the failed test retested alone, every value with its
limits and each failure's reason; a second tab sees the same. Screenshots go
to T1STATION_ARTIFACTS; without selenium or chromium the test skips.
"""

import os
import shutil
import sqlite3
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import (  # noqa: E402
    Cameras,
    Station,
    browser,
    can_echo,
    main_or_skip,
    need_browser,
    plan_text,
    wait_for,
)

ARTIFACTS = os.environ.get("T1STATION_ARTIFACTS") or tempfile.mkdtemp(prefix="t1operator-")

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:  # need_browser() skips the tests
    pass

# Records every tone the page starts, before the page's own script runs.
TONES = """
window.__tones = [];
const Real = window.AudioContext;
window.AudioContext = class extends Real {
  createOscillator() {
    const o = super.createOscillator(), start = o.start.bind(o);
    o.start = (...a) => { window.__tones.push(o.frequency.value); return start(...a); };
    return o;
  }
};
"""
PASS_TUNE, FAIL_TUNE, ABORT_TUNE = [880, 1320], [220, 220], [523, 392]
RESET_KEY, ABSENT = 0x1000, "198.18.0.99:36001"  # a test address where nothing answers


class OperatorTest(unittest.TestCase):
    def setUp(self):
        need_browser()
        self.cams = Cameras()
        self.addCleanup(self.cams.close)
        # The clock test takes a second, so that the focus is seen moving on
        # before the prompts come.
        self.a, self.b = self.cams.add(delay={0x600: 1.0}), self.cams.add(delay={0x600: 1.0})
        plan = plan_text(
            [
                {"test": "rtc"},
                {"test": "temp-main", "min": 0, "max": 70},
                {
                    "test": "reset-key",
                    "confirm": True,
                    "prompt_en": "Hold the reset key during samples 3 and 4. Match?",
                },
            ],
            top="require_operator = true\n",
        )
        self.station = Station(
            plan, [("A", "127.0.0.1:%d" % self.a.port), ("B", "127.0.0.1:%d" % self.b.port), ("C", ABSENT)]
        ).start()
        self.addCleanup(self.station.stop)
        os.makedirs(ARTIFACTS, exist_ok=True)
        self.drivers = []

    def open(self):
        profile = tempfile.mkdtemp(prefix="t1operator-profile-")
        self.addCleanup(shutil.rmtree, profile, True)
        d = browser(profile)
        self.addCleanup(d.quit)
        d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": TONES})
        self.load(d)
        return d

    def load(self, d):
        d.get(self.station.url + "/")
        wait_for("the tiles", lambda: len(d.find_elements(By.CSS_SELECTOR, ".tile")) == 3)
        wait_for("the link", lambda: "up" in d.find_element(By.ID, "link").get_attribute("class"))

    def shot(self, d, name):
        d.save_screenshot(os.path.join(ARTIFACTS, name + ".png"))

    @staticmethod
    def part(d, slot, css):
        return d.find_element(By.CSS_SELECTOR, '.tile[data-slot="%s"] %s' % (slot, css))

    @staticmethod
    def scan(d, keys):
        """Keys to whatever has the focus, all at once, as a scanner sends them."""
        d.switch_to.active_element.send_keys(keys)

    def focused(self, d, what, slot=None, css=None, element_id=None):
        want = d.find_element(By.ID, element_id) if element_id else self.part(d, slot, css)
        try:
            wait_for("the focus on %s" % what, lambda: d.switch_to.active_element == want, 10)
        except AssertionError:
            self.shot(d, "focus-lost")
            raise AssertionError(
                "the focus is on %s, not on %s"
                % (
                    d.execute_script(
                        "const a = document.activeElement, t = a.closest('.tile');"
                        "return (t ? t.dataset.slot + ' ' : '') + a.outerHTML"
                    ),
                    what,
                )
            )

    def tones(self, d):
        return d.execute_script("return window.__tones")

    def test_a_shift_with_a_scanner(self):
        d = self.open()
        d.execute_script("localStorage.setItem('t1lang', 'en')")  # the line's engineer reads English
        self.load(d)
        # Nobody signed in: the badge field has the focus, the camera that is
        # not there is shown without any run, a scan is refused.
        self.focused(d, "the badge field", element_id="badge")
        absent, ready = (
            ("no answer from the camera", "camera ready")
            if can_echo()
            else ("camera not checked", "camera not checked")
        )
        wait_for("C's camera check", lambda: self.part(d, "C", ".reach").text == absent)
        wait_for("A's camera check", lambda: self.part(d, "A", ".reach").text == ready)
        self.assertEqual(self.station.state()["slots"][2]["state"], "idle")
        self.shot(d, "op-1-sign-in")
        # A badge that is none is refused and stays selected; after a reload
        # nobody is signed in and the badge field has the focus again.
        self.scan(d, "not a badge" + Keys.ENTER)
        wait_for(
            "the refusal",
            lambda: d.execute_script(
                "const b = document.getElementById('badge');"
                "return b.value === 'not a badge' && b.selectionEnd - b.selectionStart === 11"
            ),
        )
        d.refresh()
        self.load(d)
        self.focused(d, "the badge field after the reload", element_id="badge")
        self.assertEqual(self.station.state()["operator"], "")
        self.scan(d, "OP-0042" + Keys.ENTER)
        wait_for("the operator", lambda: d.find_element(By.ID, "who").text == "operator OP-0042")
        self.focused(d, "A's serial", "A", ".serial")

        # A fixture label, a Tab away from the serial, binds the tile; one
        # with a space is refused on the tile and binds nothing, a reload on.
        self.scan(d, Keys.TAB + Keys.TAB)
        self.focused(d, "A's fixture field", "A", ".fixturein")
        self.scan(d, "FX 07" + Keys.ENTER)
        wait_for("the refusal", lambda: "not a fixture label" in self.part(d, "A", ".message").text)
        d.refresh()
        self.load(d)
        self.assertEqual(self.part(d, "A", ".fixture").text, "")
        self.focused(d, "A's serial after the reload", "A", ".serial")
        self.scan(d, Keys.TAB + Keys.TAB + "FX-07" + Keys.ENTER)
        wait_for("the binding", lambda: self.part(d, "A", ".fixture").text == "FX-07")
        self.focused(d, "A's serial again", "A", ".serial")

        # Two units scanned back to back: the focus moves on by itself.
        self.scan(d, "AB1234" + Keys.ENTER)
        self.focused(d, "B's serial", "B", ".serial")
        self.scan(d, "AB5678" + Keys.ENTER)
        self.focused(d, "C's serial", "C", ".serial")
        wait_for("both prompts", lambda: all(s["question"] for s in self.station.state()["slots"][:2]))
        self.focused(d, "A's prompt, the older one", "A", ".yes")
        self.shot(d, "op-2-two-prompts")

        # A reload: the Y still reaches the oldest prompt, then the next one.
        d.refresh()
        wait_for("the tiles again", lambda: len(d.find_elements(By.CSS_SELECTOR, ".tile")) == 3)
        self.focused(d, "A's prompt after the reload", "A", ".yes")
        second = self.open()  # a second tab, on the same station
        self.assertTrue(self.part(second, "B", ".question").is_displayed())
        self.scan(d, "y")
        wait_for("A's verdict", lambda: self.part(d, "A", ".verdict").text == "PASS")
        self.focused(d, "B's prompt", "B", ".yes")
        # A scan while a prompt has the focus starts the idle tile; its digits
        # 1 and 0 answer nothing.
        self.scan(d, "AB1010" + Keys.ENTER)
        wait_for("C's run", lambda: self.station.slot("C")["serial"] == "AB1010")
        self.assertTrue(self.station.slot("B")["question"])
        self.focused(d, "B's prompt still", "B", ".yes")
        self.scan(d, "n")
        wait_for("B's verdict", lambda: self.part(d, "B", ".verdict").text == "FAIL")
        wait_for("C's abort", lambda: self.station.slot("C")["status"] == "aborted")
        wait_for("B's verdict in the other tab", lambda: self.part(second, "B", ".verdict").text == "不合格")
        self.assertFalse(self.part(second, "B", ".question").is_displayed())
        self.assertEqual(self.tones(second), [])  # nobody pressed a key there: no sound
        # Each verdict had its sound here (the prompt's own Y/N unlocked it).
        # Each verdict had its sound here (the prompt's own Y/N unlocked it):
        # A's pass first, then C's abort and B's fail in whichever order the
        # network ends C's connect.
        wait_for("the tunes", lambda: len(self.tones(d)) >= 6, 5)
        tones = self.tones(d)
        self.assertEqual(tones[:2], PASS_TUNE)
        self.assertIn(tones[2:], (ABORT_TUNE + FAIL_TUNE, FAIL_TUNE + ABORT_TUNE))

        # Values, limits and the reason for the failure, in the tile.
        rows = [li.text for li in d.find_elements(By.CSS_SELECTOR, '.tile[data-slot="B"] .tests li')]
        self.assertIn("temp-main", rows[1])
        self.assertIn("49摄氏度", rows[1])
        self.assertIn("0..70", rows[1])
        self.assertIn("the operator did not confirm it", rows[2])
        self.shot(d, "op-3-verdicts")

        # Sound off; the failed test alone is retested, by keyboard.
        d.find_element(By.ID, "sound").send_keys(Keys.ENTER)
        wait_for("sound off", lambda: d.find_element(By.ID, "sound").text == "sound off")
        heard = len(self.tones(d))
        before = len(self.b.requests)
        self.part(d, "B", ".retest").send_keys(Keys.ENTER)
        wait_for("the retest's prompt", lambda: self.station.slot("B")["question"])
        self.focused(d, "the retest's prompt", "B", ".yes")
        self.assertIn("attempt 2 · retest", self.part(d, "B", ".attempt").text)
        self.scan(d, "y")
        wait_for("the retest's verdict", lambda: self.part(d, "B", ".verdict").text == "PASS")
        self.assertEqual(
            self.b.requests[before:], [RESET_KEY, 0xFF0003, 0xFF0002, 0xFF0005, 0xFF0004, 0xF300]
        )
        self.assertEqual(len(self.tones(d)), heard)
        self.shot(d, "op-4-retest")

        # The records say who, where and what each run repeated; the report
        # shows the values, the limits and why.
        self.station.stop()
        db = sqlite3.connect(os.path.join(self.station.dir, "records.sqlite"))
        with db:
            runs = db.execute(
                "SELECT serial, slot, fixture, operator, attempt, status, "
                "retest_of <> '' FROM runs ORDER BY started"
            ).fetchall()
        self.assertEqual(
            sorted(runs),
            [
                ("AB1010", "C", "", "OP-0042", 1, "aborted", 0),
                ("AB1234", "A", "FX-07", "OP-0042", 1, "pass", 0),
                ("AB5678", "B", "", "OP-0042", 1, "fail", 0),
                ("AB5678", "B", "", "OP-0042", 2, "pass", 1),
            ],
        )


if __name__ == "__main__":
    main_or_skip()
