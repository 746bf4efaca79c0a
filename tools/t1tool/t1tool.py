#!/usr/bin/env python3
"""t1tool: the PC side of the T1 peripheral test session.

Connects to a camera's rigtestd (TCP 36001), shows the operator prompt of its
heartbeat, runs tests by name or code, prints each result decoded from GBK,
prints a summary table, optionally keeps a JSON-lines record, and exits 1
when any test failed (2 on a connection or usage problem).

    t1tool [--host ADDR] [--port N] [--timeout S] [--json FILE] [--param N]
           [--keep-session] (--list | --all | TEST...)

TEST is a short name (rtc), a code name (T1_TESTCODE_RTC), or a code in
decimal (1536) or hexadecimal (0x600). "--param N" is sent with the tests
that take a value (setting the aging mode or time); "name=N" sets it for one
test (agingmode-set=3). After the tests the tool sends the quit code, which
ends the camera's session, unless --keep-session is given.

Standard library only: it runs on any line PC with Python 3.
"""

import argparse
import json
import socket
import struct
import sys
import time
import xml.etree.ElementTree as ET

PORT = 36001
HEARTBEAT_CODE = 255
QUIT_CODE = 0xF300

# Verdict kinds: how the tool judges a result's Value elements.
PASSFAIL = "passfail"  # "Pass" / "Fail"
BITS = "bits"          # five key samples; shown, judged by the operator
TEMP = "temp"          # a temperature, or the could-not-read text
AGING = "aging"        # an aging mode or time, or the could-not-read text
NONE = "none"          # no document (quit)

# code, code name, short name, verdict kind, in the whole sequence, takes a value
TESTS = [
    (0x201, "T1_TESTCODE_ARLARM_ONE", "alarm1", PASSFAIL, True, False),
    (0x203, "T1_TESTCODE_ARLARM_TWO", "alarm2", PASSFAIL, True, False),
    (0x400, "T1_TESTCODE_RS485", "rs485", PASSFAIL, True, False),
    (0x600, "T1_TESTCODE_RTC", "rtc", PASSFAIL, True, False),
    (0x700, "T1_TESTCODE_GUN_LR", "ircut-box", PASSFAIL, True, False),
    (0x800, "T1_TESTCODE_GUN_L", "ircut-box-left", PASSFAIL, False, False),
    (0x900, "T1_TESTCODE_GUN_R", "ircut-box-right", PASSFAIL, False, False),
    (0xA00, "T1_TESTCODE_DOME_LR", "ircut-dome", PASSFAIL, False, False),
    (0xB00, "T1_TESTCODE_DOME_L", "ircut-dome-left", PASSFAIL, False, False),
    (0xC00, "T1_TESTCODE_DOME_R", "ircut-dome-right", PASSFAIL, False, False),
    (0xF00, "T1_TESTCODE_RESET", "sensor-reset", PASSFAIL, False, False),
    (0x1000, "T1_TESTCODE_MANUAL_RESET", "reset-key", BITS, True, False),
    (0x1100, "T1_TESTCODE_SD", "sd", PASSFAIL, True, False),
    (0x1901, "T1_TC_LEARN_REMOTE", "learn-remote", PASSFAIL, False, False),
] + [
    (0x1901 + k, "T1_TC_LEARN_DOOR_%d" % k, "learn-door%d" % k, PASSFAIL, False, False)
    for k in range(1, 9)
] + [
    (0x1B01, "T1_TC_LENS_CRV_VERIFY_INIT", "lens-init", PASSFAIL, False, False),
    (0x1B02, "T1_TC_LENS_CRV_VERIFY_SAVE", "lens-save", PASSFAIL, False, False),
    (0x1B03, "T1_TC_LENS_CRV_VERIFY_FAR", "lens-far", PASSFAIL, False, False),
    (0x1B04, "T1_TC_LENS_CRV_VERIFY_1P5", "lens-1p5", PASSFAIL, False, False),
    (0x1B05, "T1_TC_LENS_CRV_FOCUS_CHECK", "lens-focus", PASSFAIL, False, False),
    (0x1D01, "T1_TC_GET_CURR_TEMP_FRONT", "temp-front", TEMP, False, False),
    (0x1D02, "T1_TC_GET_CURR_TEMP_MAIN", "temp-main", TEMP, True, False),
    (0x1D03, "T1_TC_OPEN_FRONT_HEATER", "front-heater-on", PASSFAIL, True, False),
    (0x1D04, "T1_TC_CLOSE_FRONT_HEATER", "front-heater-off", PASSFAIL, True, False),
    (0x1D05, "T1_TC_OPEN_MAINB_HEATER", "main-heater-on", PASSFAIL, True, False),
    (0x1D08, "T1_TC_CLOSE_MAINB_HEATER", "main-heater-off", PASSFAIL, True, False),
    (0x1D09, "T1_TC_OPEN_FAN", "fan-on", PASSFAIL, True, False),
    (0x1D10, "T1_TC_CLOSE_FAN", "fan-off", PASSFAIL, True, False),
    (0x1E00, "T1_TC_TEST_WPS_KEY", "wps-key", BITS, False, False),
    (0x3400, "T1_TC_TEST_ABF_KEY", "abf-key", PASSFAIL, True, False),
    (0xF300, "T1_TESTCODE_QUIT", "quit", NONE, False, False),
    (0xFF0002, "T1_TC_TEST_GET_AGINGMODE", "agingmode", AGING, True, False),
    (0xFF0003, "T1_TC_TEST_SET_AGINGMODE", "agingmode-set", PASSFAIL, False, True),
    (0xFF0004, "T1_TC_TEST_GET_AGINGTIME", "agingtime", AGING, True, False),
    (0xFF0005, "T1_TC_TEST_SET_AGINGTIME", "agingtime-set", PASSFAIL, False, True),
]

BY_CODE = {t[0]: t for t in TESTS}
BY_NAME = {}
for _t in TESTS:
    BY_NAME[_t[1].lower()] = _t
    BY_NAME[_t[2].lower()] = _t

# Texts by which the camera says a value could not be read.
READ_FAILURES = ("获取温度失败", "获取老化模式失败", "获取老化时间失败")


class SessionError(Exception):
    pass


def resolve(word):
    """(code, param or None) for a test word; raises ValueError."""
    param = None
    if "=" in word:
        word, value = word.split("=", 1)
        param = int(value, 10)
    key = word.strip().lower()
    if key in BY_NAME:
        return BY_NAME[key][0], param
    try:
        code = int(key, 0)
    except ValueError:
        raise ValueError("unknown test: %s" % word) from None
    return code, param


def request_doc(code, param):
    doc = '<?xml version="1.0" encoding="GBK"?>\r\n<TestItem>\r\n<TestCode>%d</TestCode>\r\n' % code
    if param is not None:
        doc += "<Parameters>%d</Parameters>\r\n" % param
    doc += "</TestItem>\r\n"
    data = doc.encode("gbk")
    if len(data) > 512:
        raise ValueError("request too long")
    return data


class Session:
    def __init__(self, host, port, timeout, out):
        self.out = out
        self.timeout = timeout
        self.prompt_shown = False
        try:
            self.sock = socket.create_connection((host, port), timeout=10)
        except OSError as e:
            raise SessionError("cannot connect to %s:%d: %s" % (host, port, e))
        self.sock.settimeout(None)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass

    def _read_exact(self, n, deadline):
        buf = b""
        while len(buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise SessionError("no answer within %.0f s" % self.timeout)
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(n - len(buf))
            except socket.timeout:
                raise SessionError("no answer within %.0f s" % self.timeout)
            except OSError as e:
                raise SessionError("connection failed: %s" % e)
            if not chunk:
                raise SessionError("the camera closed the connection")
            buf += chunk
        return buf

    def read_frame(self, deadline):
        (length,) = struct.unpack("<i", self._read_exact(4, deadline))
        if length < 0 or length > 2048:
            raise SessionError("bad frame length %d" % length)
        return self._read_exact(length, deadline)

    def handle_heartbeat(self, root):
        if not self.prompt_shown:
            self.prompt_shown = True
            for ctx in root.findall("TestContext"):
                text = (ctx.text or "").strip("\n")
                print("[camera] %s" % text, file=self.out)

    def read_result(self):
        """Next result document as an Element; heartbeats are consumed."""
        deadline = time.monotonic() + self.timeout
        while True:
            data = self.read_frame(deadline)
            try:
                root = ET.fromstring(data.decode("gbk"))
            except (UnicodeDecodeError, ET.ParseError) as e:
                raise SessionError("undecodable document: %s" % e)
            code = root.findtext("TestCode")
            if code is not None and code.strip() == str(HEARTBEAT_CODE):
                self.handle_heartbeat(root)
                # Heartbeats prove the camera is alive, not that the test
                # finished: they do not extend the wait.
                continue
            return root

    def wait_prompt(self, seconds=6.0):
        """Shows the operator prompt of the first heartbeat."""
        deadline = time.monotonic() + seconds
        self.sock.settimeout(seconds)
        try:
            data = self.read_frame(deadline)
        except SessionError:
            return
        try:
            root = ET.fromstring(data.decode("gbk"))
        except (UnicodeDecodeError, ET.ParseError):
            return
        self.handle_heartbeat(root)

    def send(self, code, param):
        data = request_doc(code, param)
        try:
            self.sock.sendall(struct.pack("<i", len(data)) + data)
        except OSError as e:
            raise SessionError("send failed: %s" % e)


def judge(kind, values):
    """'pass', 'fail' or 'info' for a result's Value texts."""
    if kind == PASSFAIL:
        return "pass" if values == ["Pass"] else "fail"
    if kind in (TEMP, AGING):
        return "fail" if not values or values[0] in READ_FAILURES else "pass"
    if kind == BITS:
        return "info" if len(values) == 5 else "fail"
    return "info"


def run_one(session, code, param, out):
    row = BY_CODE.get(code)
    kind = row[3] if row else PASSFAIL
    label = row[2] if row else "code-%d" % code
    started = time.time()
    session.send(code, param)
    if kind == NONE:
        return {"code": code, "test": label, "name": "", "values": [], "verdict": "info",
                "seconds": 0.0, "param": param}
    root = session.read_result()
    got_code = int((root.findtext("TestCode") or "0").strip() or 0)
    name = root.findtext("TestName") or ""
    values = [v.text or "" for v in root.iter("Value")]
    verdict = judge(kind, values)
    if got_code != code:
        verdict = "fail"
    record = {"code": code, "test": label, "name": name, "values": values,
              "verdict": verdict, "seconds": round(time.time() - started, 3), "param": param}
    print("%-18s 0x%-7x %s: %s  [%s]" % (label, code, name, " ".join(values), verdict.upper()),
          file=out)
    return record


def print_summary(records, out):
    print("", file=out)
    print("%-18s %-9s %-8s %s" % ("test", "code", "verdict", "values"), file=out)
    print("-" * 60, file=out)
    for r in records:
        print("%-18s 0x%-7x %-8s %s" % (r["test"], r["code"], r["verdict"].upper(),
                                        " ".join(r["values"])), file=out)
    counts = {v: sum(1 for r in records if r["verdict"] == v) for v in ("pass", "fail", "info")}
    print("-" * 60, file=out)
    print("passed %(pass)d, failed %(fail)d, for the operator to judge %(info)d" % counts, file=out)


def list_tests(out):
    print("%-18s %-9s %-28s %s" % ("name", "code", "code name", "in --all"), file=out)
    for code, cname, short, kind, seq, takes in TESTS:
        print("%-18s 0x%-7x %-28s %s%s" % (short, code, cname, "yes" if seq else "",
                                           "  (takes a value)" if takes else ""), file=out)


def main(argv=None):
    p = argparse.ArgumentParser(prog="t1tool", description="PC side of the T1 test session")
    p.add_argument("--host", default="127.0.0.1", help="camera address (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=PORT)
    p.add_argument("--timeout", type=float, default=120.0,
                   help="seconds to wait for one result (default 120)")
    p.add_argument("--json", metavar="FILE", help="append one JSON line per test to FILE")
    p.add_argument("--param", type=int, help="value for the tests that take one")
    p.add_argument("--all", action="store_true", help="run the whole sequence")
    p.add_argument("--list", action="store_true", help="list the tests and exit")
    p.add_argument("--keep-session", action="store_true",
                   help="do not send the quit code at the end")
    p.add_argument("tests", nargs="*", metavar="TEST")
    args = p.parse_args(argv)
    out = sys.stdout

    if args.list:
        list_tests(out)
        return 0

    plan = []
    try:
        if args.all:
            plan += [(t[0], None) for t in TESTS if t[4]]
        for word in args.tests:
            plan.append(resolve(word))
    except ValueError as e:
        print("t1tool: %s" % e, file=sys.stderr)
        return 2
    if not plan:
        p.print_usage(sys.stderr)
        return 2
    plan = [(c, prm if prm is not None else (args.param if BY_CODE.get(c, (0,) * 6)[5] else None))
            for c, prm in plan]

    record_file = open(args.json, "a", encoding="utf-8") if args.json else None
    records = []
    status = 0
    try:
        session = Session(args.host, args.port, args.timeout, out)
    except SessionError as e:
        print("t1tool: %s" % e, file=sys.stderr)
        return 2
    try:
        session.wait_prompt()
        for code, param in plan:
            if code == QUIT_CODE:
                args.keep_session = True  # the quit in the plan ends it
            rec = run_one(session, code, param, out)
            records.append(rec)
            if record_file:
                record_file.write(json.dumps(rec, ensure_ascii=False) + "\n")
                record_file.flush()
            if code == QUIT_CODE:
                break
        if not args.keep_session:
            session.send(QUIT_CODE, None)
    except SessionError as e:
        print("t1tool: %s" % e, file=sys.stderr)
        status = 2
    finally:
        session.close()
        if record_file:
            record_file.close()

    print_summary(records, out)
    if status == 0 and any(r["verdict"] == "fail" for r in records):
        status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
