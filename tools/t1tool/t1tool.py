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

Standard library only: it runs on any line PC with Python 3. The protocol
itself (framing, GBK, heartbeats, verdicts) is t1proto, shared with the
line station.
"""

import argparse
import json
import socket
import sys
import time

from t1proto import (
    NONE,
    PORT,
    QUIT_CODE,
    TESTS,
    ProtocolError,
    answer_wait,
    frame_length,
    heartbeat_lines,
    is_heartbeat,
    judge,
    kind_of,
    parse_document,
    request_frame,
    resolve,
    result_fields,
    short_name,
)

# Every board test answers within seconds; the wait covers a slow line PC.
DEFAULT_TIMEOUT = 120.0


class SessionError(Exception):
    pass


class Session:
    def __init__(self, host, port, out):
        self.out = out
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

    def _read_exact(self, n, deadline, timeout):
        buf = b""
        while len(buf) < n:
            left = deadline - time.monotonic()
            if left <= 0:
                raise SessionError("no answer within %g s" % timeout)
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(n - len(buf))
            except socket.timeout:
                raise SessionError("no answer within %g s" % timeout)
            except OSError as e:
                raise SessionError("connection failed: %s" % e)
            if not chunk:
                raise SessionError("the camera closed the connection")
            buf += chunk
        return buf

    def read_frame(self, deadline, timeout):
        try:
            length = frame_length(self._read_exact(4, deadline, timeout))
        except ProtocolError as e:
            raise SessionError(str(e))
        return self._read_exact(length, deadline, timeout)

    def handle_heartbeat(self, root):
        if not self.prompt_shown:
            self.prompt_shown = True
            for text in heartbeat_lines(root):
                print("[camera] %s" % text, file=self.out)

    def read_result(self, timeout):
        """Next result document as an Element, within TIMEOUT seconds;
        heartbeats are consumed."""
        deadline = time.monotonic() + timeout
        while True:
            data = self.read_frame(deadline, timeout)
            try:
                root = parse_document(data)
            except ProtocolError as e:
                raise SessionError(str(e))
            if is_heartbeat(root):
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
            data = self.read_frame(deadline, seconds)
        except SessionError:
            return
        try:
            root = parse_document(data)
        except ProtocolError:
            return
        self.handle_heartbeat(root)

    def send(self, code, param):
        data = request_frame(code, param)
        try:
            self.sock.sendall(data)
        except OSError as e:
            raise SessionError("send failed: %s" % e)


def run_one(session, code, param, timeout, out):
    kind = kind_of(code)
    label = short_name(code)
    started = time.time()
    session.send(code, param)
    if kind == NONE:
        return {
            "code": code,
            "test": label,
            "name": "",
            "values": [],
            "verdict": "info",
            "seconds": 0.0,
            "param": param,
        }
    root = session.read_result(answer_wait(code, timeout))
    got_code, name, values = result_fields(root)
    verdict = judge(kind, values)
    if got_code != code:
        verdict = "fail"
    record = {
        "code": code,
        "test": label,
        "name": name,
        "values": values,
        "verdict": verdict,
        "seconds": round(time.time() - started, 3),
        "param": param,
    }
    print("%-18s 0x%-7x %s: %s  [%s]" % (label, code, name, " ".join(values), verdict.upper()), file=out)
    return record


def print_summary(records, out):
    print("", file=out)
    print("%-18s %-9s %-8s %s" % ("test", "code", "verdict", "values"), file=out)
    print("-" * 60, file=out)
    for r in records:
        print(
            "%-18s 0x%-7x %-8s %s" % (r["test"], r["code"], r["verdict"].upper(), " ".join(r["values"])),
            file=out,
        )
    counts = {v: sum(1 for r in records if r["verdict"] == v) for v in ("pass", "fail", "info")}
    print("-" * 60, file=out)
    print("passed %(pass)d, failed %(fail)d, for the operator to judge %(info)d" % counts, file=out)


def list_tests(out):
    print("%-18s %-9s %-28s %s" % ("name", "code", "code name", "in --all"), file=out)
    for t in TESTS:
        print(
            "%-18s 0x%-7x %-28s %s%s"
            % (
                t.short,
                t.code,
                t.name,
                "yes" if t.sequence else "",
                "  (takes a value)" if t.takes_value else "",
            ),
            file=out,
        )


def main(argv=None):
    p = argparse.ArgumentParser(prog="t1tool", description="PC side of the T1 test session")
    p.add_argument("--host", default="127.0.0.1", help="camera address (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=PORT)
    p.add_argument(
        "--timeout",
        type=float,
        default=DEFAULT_TIMEOUT,
        help="seconds to wait for one result (default %g); tests the camera "
        "itself waits longer for (the lens-curve steps, %g s) get that "
        "wait" % (DEFAULT_TIMEOUT, answer_wait(0x1B01, 0)),
    )
    p.add_argument("--json", metavar="FILE", help="append one JSON line per test to FILE")
    p.add_argument("--param", type=int, help="value for the tests that take one")
    p.add_argument("--all", action="store_true", help="run the whole sequence")
    p.add_argument("--list", action="store_true", help="list the tests and exit")
    p.add_argument("--keep-session", action="store_true", help="do not send the quit code at the end")
    p.add_argument("tests", nargs="*", metavar="TEST")
    args = p.parse_args(argv)
    out = sys.stdout

    if args.list:
        list_tests(out)
        return 0

    plan = []
    try:
        if args.all:
            plan += [(t.code, None) for t in TESTS if t.sequence]
        for word in args.tests:
            plan.append(resolve(word))
    except ValueError as e:
        print("t1tool: %s" % e, file=sys.stderr)
        return 2
    if not plan:
        p.print_usage(sys.stderr)
        return 2
    takes_value = {t.code for t in TESTS if t.takes_value}
    plan = [(c, prm if prm is not None else (args.param if c in takes_value else None)) for c, prm in plan]

    record_file = open(args.json, "a", encoding="utf-8") if args.json else None
    records = []
    status = 0
    try:
        session = Session(args.host, args.port, out)
    except SessionError as e:
        print("t1tool: %s" % e, file=sys.stderr)
        return 2
    try:
        session.wait_prompt()
        for code, param in plan:
            if code == QUIT_CODE:
                args.keep_session = True  # the quit in the plan ends it
            rec = run_one(session, code, param, args.timeout, out)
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
