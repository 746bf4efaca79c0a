#!/usr/bin/env python3
"""The catalogue generator refuses a faulty row with the line it is on, and
the generated Python module carries the rows as they are written."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "..", "gen_catalogue.py")
CATALOGUE = os.path.join(HERE, "..", "t1_codes.tab")

HEAD = "[requests]\nLENS_CURVE | 205 | verdict\n[codes]\n"
GOOD = "0x600 | T1_TESTCODE_RTC | rtc | name | 测试RTC时钟 | pass-fail | test | rtc_test | - | 6 | yes\n"


def run(text, *out):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "c.tab")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        args = [sys.executable, GEN, path]
        for o in out:
            args += ["--" + o, os.path.join(d, "t1codes.py" if o == "python" else "cxx")]
        r = subprocess.run(args, capture_output=True, text=True)
        made = sorted(os.listdir(d))
        return r, made


class Refused(unittest.TestCase):
    def test_faulty_rows_stop_the_build_with_their_line(self):
        cases = {
            "duplicate code": GOOD + GOOD.replace("T1_TESTCODE_RTC", "T1_TC_X").replace("rtc |", "x |"),
            "duplicate short name": GOOD + GOOD.replace("0x600", "0x601").replace("_RTC", "_X"),
            "unknown value shape": GOOD.replace("pass-fail", "bool"),
            "unknown action": GOOD.replace("| test |", "| run |"),
            "unknown request": GOOD.replace("| test | rtc_test | - |", '| ask | NOPE "1" | 60 |'),
            "ask without bound": GOOD.replace("| test | rtc_test |", '| ask | LENS_CURVE "1" |'),
            "test with a bound": GOOD.replace("| rtc_test | - |", "| rtc_test | 5 |"),
            "unsupported that runs": GOOD.replace("| test |", "| unsupported |"),
            "missing column": GOOD.replace("| yes", ""),
            "not a code constant": GOOD.replace("T1_TESTCODE_RTC", "RTC"),
            "quote in a display name": GOOD.replace("测试RTC时钟", 'a"b'),
        }
        for name, rows in cases.items():
            with self.subTest(name):
                r, made = run(HEAD + rows, "python", "cxx")
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertRegex(r.stderr, r"c\.tab:\d+: ")
                self.assertEqual(made, ["c.tab"], "nothing is written for a faulty catalogue")


class Generated(unittest.TestCase):
    def test_module_matches_the_rows(self):
        with tempfile.TemporaryDirectory() as d:
            subprocess.run(
                [sys.executable, GEN, CATALOGUE, "--python", os.path.join(d, "t1codes.py")], check=True
            )
            sys.path.insert(0, d)
            try:
                import t1codes
            finally:
                sys.path.remove(d)
        by_code = {c.code: c for c in t1codes.CODES}
        self.assertEqual(len(by_code), len(t1codes.CODES))
        rtc = by_code[t1codes.T1_TESTCODE_RTC]
        self.assertEqual(
            (rtc.short, rtc.display, rtc.value, rtc.supported), ("rtc", "测试RTC时钟", "pass-fail", True)
        )
        lens = by_code[0x1B01]
        self.assertEqual((lens.request, lens.arg, lens.bound), ("LENS_CURVE", "0", 300))
        self.assertFalse(by_code[0x1E00].supported)
        self.assertTrue(by_code[0xFF0003].takes_value)


if __name__ == "__main__":
    unittest.main()
