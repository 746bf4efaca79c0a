"""The test engineer's page in a real browser (headless chromium), over
records made for it: two fixtures (one bad), two operators, three days,
retests, a unit still running, measured temperatures.

The yields by fixture, operator and day are what the records say, the unit
still running is in none of them, the trend has a point per day, Cpk and the
histogram agree with a computation made here, the filters narrow every
figure and the exports alike, a bad date is said so, and the page is in
Chinese by default and in English on request. Screenshots go to
T1STATION_ARTIFACTS; without selenium or chromium the test skips.
"""

import calendar
import csv
import io
import json
import os
import shutil
import statistics
import sys
import tempfile
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..")]

from harness import Station, browser, main_or_skip, need_browser, plan_text, wait_for  # noqa: E402

ARTIFACTS = os.environ.get("T1STATION_ARTIFACTS") or tempfile.mkdtemp(prefix="t1results-")

try:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select
except ImportError:  # need_browser() skips the tests
    pass

DAYS = ["2026-12-01", "2026-12-02", "2026-12-03"]
# serial, day, slot, fixture, operator, the statuses of its runs in order
UNITS = [
    ("HB0001", 0, "A", "FX-01", "OP-1", ["pass"]),
    ("HB0002", 1, "A", "FX-01", "OP-1", ["pass"]),
    ("HB0003", 2, "A", "FX-01", "OP-1", ["pass"]),
    ("HB0004", 2, "A", "FX-01", "OP-1", ["pass"]),
    ("HB0005", 0, "B", "FX-02", "OP-2", ["fail", "pass"]),
    ("HB0006", 1, "B", "FX-02", "OP-2", ["fail", "fail"]),
    ("HB0007", 2, "B", "FX-02", "OP-2", ["fail", "pass"]),
    ("HB0008", 2, "B", "FX-02", "OP-2", ["pass"]),
    ("HB0009", 2, "A", "FX-01", "OP-1", ["running"]),  # counted nowhere
]
# One per run in the order above; the two over 70 fail the first runs of HB0006 and HB0007.
TEMPS = iter([44, 46, 47, 49, 51, 48, 77, 50, 72, 45, 52, 10])


def make_records(path):
    import records

    db = records.open_sqlite(path)
    records.migrate_sqlite(db)
    dialect = records.Dialect(False)
    measured = []
    cur = db.cursor()
    for serial, day, slot, fixture, operator, statuses in UNITS:
        started = calendar.timegm(tuple(int(x) for x in DAYS[day].split("-")) + (8, 0, 0))
        first = ""
        for attempt, status in enumerate(statuses, 1):
            temp = next(TEMPS)
            started += 600
            run_id = str(uuid.uuid4())
            hot = temp > 70
            run = {
                "run_id": run_id,
                "serial": serial,
                "station": "line-1",
                "slot": slot,
                "plan_name": "box camera",
                "plan_hash": "0" * 16,
                "attempt": attempt,
                "started": started,
                "ended": None if status == "running" else started + 60,
                "day": DAYS[day],
                "status": status,
                "reason": "",
                "console": "",
                "operator": operator,
                "fixture": fixture,
                "retest_of": first,
                "results": [
                    {
                        "seq": 1,
                        "code": 0x1D02,
                        "test": "temp-main",
                        "name": "temp",
                        "values": ["%d摄氏度" % temp],
                        "verdict": "fail" if hot else "pass",
                        "seconds": 1.0,
                        "tries": 1,
                        "value": temp,
                        "low": 0,
                        "high": 70,
                        "detail": "%d is above the upper limit 70 (allowed 0..70)" % temp if hot else "",
                    },
                    {
                        "seq": 2,
                        "code": 0x1100,
                        "test": "sd",
                        "name": "sd",
                        "values": ["Fail" if status == "fail" and not hot else "Pass"],
                        "verdict": "fail" if status == "fail" and not hot else "pass",
                        "seconds": 3.0,
                        "tries": 1,
                    },
                ],
            }
            first = first or run_id
            records.write_run(cur, dialect, run)
            if status != "running":
                measured.append(temp)
    db.close()
    return measured


class ResultsPageTest(unittest.TestCase):
    def setUp(self):
        need_browser()
        state = tempfile.mkdtemp(prefix="t1results-state-")
        self.addCleanup(shutil.rmtree, state, True)
        self.temps = make_records(os.path.join(state, "records.sqlite"))
        self.station = Station(plan_text([{"test": "rtc"}]), [("A", "127.0.0.1:1")], state=state).start()
        self.addCleanup(self.station.stop)
        profile = tempfile.mkdtemp(prefix="t1results-profile-")
        self.addCleanup(shutil.rmtree, profile, True)
        self.d = browser(profile, size="1400,2400")
        self.addCleanup(self.d.quit)
        os.makedirs(ARTIFACTS, exist_ok=True)

    def table(self, heading_id):
        rows = self.d.find_elements(By.XPATH, "//h2[@id='%s']/following-sibling::table[1]//tr" % heading_id)
        return [[c.text for c in r.find_elements(By.TAG_NAME, "td")] for r in rows[1:]]

    def test_yields_trend_capability_and_filters(self):
        d = self.d
        d.get(self.station.url + "/results")
        self.assertEqual(d.find_element(By.TAG_NAME, "h1").text, "测试记录")
        self.assertIn(
            "一次良率",
            d.find_element(By.ID, "yield-fixture").find_element(By.XPATH, "following-sibling::table[1]").text,
        )
        d.save_screenshot(os.path.join(ARTIFACTS, "results-zh.png"))
        d.find_element(By.CSS_SELECTOR, "nav a.lang").click()
        wait_for("English", lambda: d.find_element(By.TAG_NAME, "h1").text == "Results")

        # slot, fixture, runs, units, first-pass, final: the unit still
        # running is no unit and its run no run.
        self.assertEqual(
            self.table("yield-fixture"),
            [["A", "FX-01", "4", "4", "100.0%", "100.0%"], ["B", "FX-02", "7", "4", "25.0%", "75.0%"]],
        )
        self.assertEqual(
            self.table("yield-operator"),
            [["OP-1", "4", "4", "100.0%", "100.0%"], ["OP-2", "7", "4", "25.0%", "75.0%"]],
        )
        self.assertEqual([r[0] for r in self.table("yield-day")], list(reversed(DAYS)))

        # The trend: one point per day on each line, at the day's yield.
        trend = d.find_element(By.CSS_SELECTOR, "#trend + svg")
        titles = [c.get_attribute("textContent") for c in trend.find_elements(By.TAG_NAME, "title")]
        self.assertEqual(len(titles), 6)
        for words in (
            "2026-12-01 first-pass: 50.0% (1/2)",
            "2026-12-02 final: 50.0% (1/2)",
            "2026-12-03 first-pass: 75.0% (3/4)",
        ):
            self.assertIn(words, titles)

        # Capability against the limits the records were judged by, computed here.
        mean, sd = statistics.mean(self.temps), statistics.stdev(self.temps)
        cap = d.find_element(By.CSS_SELECTOR, ".cap")
        cells = [c.text for c in cap.find_elements(By.TAG_NAME, "td")]
        self.assertEqual(
            cells,
            [
                str(len(self.temps)),
                "%.2f" % mean,
                "%.2f" % sd,
                str(min(self.temps)),
                str(max(self.temps)),
                "0",
                "70",
                "%.2f" % (70 / (6 * sd)),
                "%.2f" % min((70 - mean) / (3 * sd), mean / (3 * sd)),
            ],
        )
        bars = [
            b.find_element(By.TAG_NAME, "title").get_attribute("textContent")
            for b in cap.find_elements(By.CSS_SELECTOR, "svg rect")
        ]
        self.assertEqual(sum(int(t.rsplit(": ", 1)[1]) for t in bars), len(self.temps))
        self.assertEqual(len(cap.find_elements(By.CSS_SELECTOR, "svg line.limit")), 3)
        d.save_screenshot(os.path.join(ARTIFACTS, "results-en.png"))

        # A filter narrows every figure; the exports follow it.
        Select(d.find_element(By.NAME, "fixture")).select_by_visible_text("FX-02")
        d.find_element(By.NAME, "from").send_keys("12032026")  # the date field types as a person
        d.find_element(By.CSS_SELECTOR, "form.filters button").click()
        wait_for("the filtered page", lambda: "fixture=FX-02" in d.current_url)
        self.assertIn("from=2026-12-03", d.current_url)
        self.assertEqual(self.table("yield-fixture"), [["B", "FX-02", "3", "2", "50.0%", "100.0%"]])
        self.assertEqual([r[1] for r in self.table("pareto")], ["temp-main"])
        d.save_screenshot(os.path.join(ARTIFACTS, "results-filtered.png"))
        query = d.current_url.split("?", 1)[1]
        summary = json.loads(self.station.get("/results/summary.json?" + query))
        self.assertEqual(
            [(r["fixture"], r["units"], r["first_pass"], r["final"]) for r in summary["by_fixture"]],
            [("FX-02", 2, 1, 2)],
        )
        self.assertEqual(summary["capability"][0]["n"], 3)
        rows = list(csv.DictReader(io.StringIO(self.station.get("/results/export.csv?" + query))))
        self.assertEqual(
            {(r["serial"], r["fixture"], r["operator"]) for r in rows},
            {("HB0007", "FX-02", "OP-2"), ("HB0008", "FX-02", "OP-2")},
        )
        self.assertEqual(
            sorted(r["value"] for r in rows if r["test"] == "temp-main"), ["45.0", "52.0", "72.0"]
        )
        runs = json.loads(self.station.get("/results/export.json?" + query))
        retest = next(r for r in runs if r["attempt"] == 2)
        self.assertEqual(
            retest["retest_of"],
            next(r["run_id"] for r in runs if r["serial"] == retest["serial"] and r["attempt"] == 1),
        )
        summary_csv = self.station.get("/results/summary.csv?" + query)
        self.assertIn("by_fixture,,,,B,FX-02,,2,3,0.5,1.0", summary_csv)

        # A date that is not one is said so and changes nothing.
        d.get(self.station.url + "/results?lang=en&to=yesterday")
        self.assertIn("ignored: yesterday", d.find_element(By.CSS_SELECTOR, ".warn").text)
        self.assertEqual(len(self.table("yield-fixture")), 2)
        # The report of a failed run: value, limits, why.
        d.get(self.station.url + "/results/serial/HB0006?lang=en")
        d.find_elements(By.LINK_TEXT, "report")[0].click()
        row = d.find_element(By.CSS_SELECTOR, "tr.fail").text
        for words in ("temp-main", "77摄氏度", "0..70", "77 is above the upper limit 70"):
            self.assertIn(words, row)
        d.find_element(By.CSS_SELECTOR, "nav a.lang").click()
        wait_for(
            "the report in Chinese", lambda: "77 高于上限 70" in d.find_element(By.CSS_SELECTOR, "tr.fail").text
        )
        d.save_screenshot(os.path.join(ARTIFACTS, "results-report-zh.png"))


if __name__ == "__main__":
    main_or_skip()
