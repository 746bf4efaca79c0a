"""The operator panel in a real browser (headless chromium): a serial typed
as a scanner types it starts the slot, a prompt is answered by keyboard, the
verdicts show and stay, the language switches, the panel finds the station
again after a restart, and the results page agrees with the database.

Screenshots go to the directory given as the first argument (the test's
artifacts); without selenium or chromium the test skips.
"""

import os
import shutil
import sqlite3
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from fakecam import HEALTHY  # noqa: E402
from harness import Cameras, Station, browser, main_or_skip, need_browser, plan_text, wait_for  # noqa: E402

ARTIFACTS = os.environ.get("T1STATION_ARTIFACTS") or tempfile.mkdtemp(prefix="t1panel-")

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:  # need_browser() skips the tests
    pass


class PanelTest(unittest.TestCase):
    def setUp(self):
        need_browser()
        self.cams = Cameras()
        self.addCleanup(self.cams.close)
        good = self.cams.add()
        bad = self.cams.add(answers={**HEALTHY, 0x1100: ["Fail"], 0x1D02: ["95摄氏度"]})
        self.plan = plan_text(
            [
                {"test": "rtc"},
                {"test": "temp-main", "min": 0, "max": 70},
                {"test": "sd"},
                {
                    "test": "reset-key",
                    "confirm": True,
                    "prompt_en": "Hold the reset key during samples 3 and 4. Match?",
                },
            ]
        )
        self.slots = [("A", "127.0.0.1:%d" % good.port), ("B", "127.0.0.1:%d" % bad.port)]
        self.station = Station(self.plan, self.slots).start()
        self.addCleanup(lambda: self.station.stop())
        self.profile = tempfile.mkdtemp(prefix="t1panel-profile-")
        self.addCleanup(shutil.rmtree, self.profile, True)
        self.driver = browser(self.profile)
        self.addCleanup(self.driver.quit)
        os.makedirs(ARTIFACTS, exist_ok=True)

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(ARTIFACTS, name + ".png"))

    def tile(self, slot):
        return self.driver.find_element(By.CSS_SELECTOR, '.tile[data-slot="%s"]' % slot)

    def text(self, slot, part):
        return self.tile(slot).find_element(By.CSS_SELECTOR, part).text

    def test_operator_runs_two_units(self):
        d = self.driver
        d.get(self.station.url + "/")
        wait_for("the tiles", lambda: len(d.find_elements(By.CSS_SELECTOR, ".tile")) == 2)
        wait_for("the link", lambda: "up" in d.find_element(By.ID, "link").get_attribute("class"))
        d.find_element(By.ID, "lang").click()  # to English
        # A scanner is a keyboard: the serial, then Enter.
        self.tile("A").find_element(By.CSS_SELECTOR, ".serial").send_keys("AB1234" + Keys.ENTER)
        self.tile("B").find_element(By.CSS_SELECTOR, ".serial").send_keys("ab!" + Keys.ENTER)
        wait_for("the refusal", lambda: "malformed serial" in self.text("B", ".message"))
        serial_b = self.tile("B").find_element(By.CSS_SELECTOR, ".serial")
        serial_b.clear()
        serial_b.send_keys("AB5678" + Keys.ENTER)
        wait_for(
            "the prompt in A",
            lambda: self.tile("A").find_element(By.CSS_SELECTOR, ".question").is_displayed(),
        )
        self.assertIn("Hold the reset key", self.text("A", ".qtext"))
        self.assertIn("00110", self.text("A", ".pattern"))
        self.shot("1-prompt")
        # Y on the tile's prompt answers it.
        self.tile("A").find_element(By.CSS_SELECTOR, ".yes").send_keys("y")
        wait_for("A's verdict", lambda: self.text("A", ".verdict") == "PASS")
        wait_for(
            "B's prompt", lambda: self.tile("B").find_element(By.CSS_SELECTOR, ".question").is_displayed()
        )
        self.tile("B").find_element(By.CSS_SELECTOR, ".no").click()
        wait_for("B's verdict", lambda: self.text("B", ".verdict") == "FAIL")
        fails = self.text("B", ".tests li.fail")  # the first failure
        for words in ("temp-main", "95摄氏度", "0..70", "95 is above the upper limit 70"):
            self.assertIn(words, fails)
        fails = self.text("B", ".tests")
        for words in ("rtc", "sd", "reset-key", "the operator did not confirm it"):
            self.assertIn(words, fails)
        self.assertIn("pass", self.tile("A").get_attribute("class"))
        self.shot("2-verdicts")
        d.find_element(By.ID, "lang").click()  # and back to Chinese
        wait_for("Chinese", lambda: self.text("A", ".verdict") == "合格")
        self.assertEqual(self.text("B", ".verdict"), "不合格")
        for words in ("95 高于上限 70（允许 0..70）", "相机报告失败（Fail）", "操作员未确认"):
            self.assertIn(words, self.text("B", ".tests"))
        self.shot("2-verdicts-zh")

        # The station restarts: the panel notices, comes back by itself, and
        # the finished verdicts come back with the new start as idle tiles.
        self.station.stop()
        wait_for(
            "the panel to see the station gone",
            lambda: "up" not in d.find_element(By.ID, "link").get_attribute("class"),
        )
        self.shot("3-offline")
        self.station = Station(self.plan, self.slots, state=self.station.dir, port=self.station.port).start()
        wait_for("the link again", lambda: "up" in d.find_element(By.ID, "link").get_attribute("class"))
        wait_for("idle tiles", lambda: self.text("A", ".verdict") == "等待")

        # The results page says what the database says.
        db = sqlite3.connect(os.path.join(self.station.dir, "records.sqlite"))
        with db:
            units = db.execute("SELECT COUNT(DISTINCT serial) FROM runs").fetchone()[0]
            passed = db.execute("SELECT COUNT(*) FROM runs WHERE status = 'pass'").fetchone()[0]
            sd_fails = db.execute(
                "SELECT COUNT(*) FROM results WHERE test = 'sd' AND " "verdict = 'fail'"
            ).fetchone()[0]
        self.assertEqual((units, passed, sd_fails), (2, 1, 1))
        d.get(self.station.url + "/results?lang=en")
        rows = d.find_elements(By.XPATH, "//h2[starts-with(.,'Yield')]/following-sibling::table[1]//tr")
        cells = [c.text for c in rows[1].find_elements(By.TAG_NAME, "td")]
        self.assertEqual(cells[1:], ["test plan", "teststation", "2", "2", "50.0%", "50.0%"])
        pareto = d.find_elements(By.XPATH, "//h2[starts-with(.,'Failing')]/following-sibling::table[1]//tr")
        tests = sorted(r.find_elements(By.TAG_NAME, "td")[1].text for r in pareto[1:])
        self.assertEqual(tests, ["reset-key", "sd", "temp-main"])
        self.shot("4-results")
        d.find_element(By.LINK_TEXT, "AB5678").click()
        wait_for("the history", lambda: "History of AB5678" in d.page_source)
        self.assertIn("95 is above the upper limit 70", d.page_source)


if __name__ == "__main__":
    main_or_skip()
