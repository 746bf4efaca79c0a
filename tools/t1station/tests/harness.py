"""Starting a station for a test and talking to it as the panel does."""

import asyncio
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "sim", "testkit"))
import chromium  # noqa: E402
import testmain  # noqa: E402

STATION = os.path.join(HERE, "..", "t1station.py")
PYTHON = "/usr/bin/python3"

BASE_PLAN = """name = "test plan"
serial = "[A-Z]{2}[0-9]{4,8}"
timeout = %(timeout)s
heartbeat_timeout = %(heartbeat_timeout)s
connect_timeout = 3
"""


def plan_text(tests, timeout=10, heartbeat_timeout=10, aging=True, top=""):
    text = BASE_PLAN % {"timeout": timeout, "heartbeat_timeout": heartbeat_timeout} + top
    for t in tests:
        text += "\n[[test]]\n" + "".join(
            "%s = %s\n" % (k, json.dumps(v, ensure_ascii=False)) for k, v in t.items()
        )
    if aging:
        text += "\n[aging]\nmode = 1\ntime = 120\n"
    return text


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, predicate, seconds=60.0, step=0.05):
    """Polls PREDICATE until it gives a true value; the bound only keeps a
    broken station from hanging the test run."""
    end = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("gave up waiting for %s" % what)
        time.sleep(step)


SKIP = testmain.SKIP  # ctest's SKIP_RETURN_CODE for the browser tests


def can_echo():
    """Whether this user may send an ICMP echo (a ping socket or a raw one),
    as the station does to see a camera before its run."""
    for kind in (socket.SOCK_DGRAM, socket.SOCK_RAW):
        try:
            socket.socket(socket.AF_INET, kind, socket.IPPROTO_ICMP).close()
            return True
        except OSError:
            pass
    return False


def need_browser():
    """Skips the calling test on a machine without a browser to drive."""
    why = chromium.missing()
    if why:
        raise unittest.SkipTest(why)


def main_or_skip():
    """unittest's main; exits SKIP when every test skipped."""
    testmain.main()


def browser(profile, size="1400,900", extra=()):
    """Headless chromium through chromedriver, with a fresh profile (and
    EXTRA command-line switches)."""
    return chromium.start(profile, size=size, extra=extra)


class Cameras:
    """Fake cameras served by an event loop of their own, in a thread."""

    def __init__(self):
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.cams = []

    def add(self, **kw):
        sys.path.insert(0, HERE)
        from fakecam import FakeCamera

        cam = asyncio.run_coroutine_threadsafe(FakeCamera(**kw).start(), self.loop).result()
        self.cams.append(cam)
        return cam

    def close(self):
        for cam in self.cams:
            asyncio.run_coroutine_threadsafe(cam.stop(), self.loop).result()
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join()
        self.loop.close()


class Station:
    def __init__(self, plan, slots, state=None, db=None, extra=(), port=None):
        self.dir = state or tempfile.mkdtemp(prefix="t1station-test-")
        self.plan_path = os.path.join(self.dir, "plan.toml")
        with open(self.plan_path, "w", encoding="utf-8") as f:
            f.write(plan)
        self.slots, self.db, self.extra = slots, db, list(extra)
        self.port = port or free_port()
        self.proc = None
        self.log_path = os.path.join(self.dir, "station.log")

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self.port

    def start(self):
        argv = [
            PYTHON,
            STATION,
            "--plan",
            self.plan_path,
            "--listen",
            "127.0.0.1:%d" % self.port,
            "--state",
            self.dir,
            "--station",
            "teststation",
        ] + self.extra
        for name, addr in self.slots:
            argv += ["--slot", "%s=%s" % (name, addr)]
        if self.db:
            argv += ["--db", self.db]
        self.log = open(self.log_path, "a")
        self.proc = subprocess.Popen(argv, stdout=self.log, stderr=subprocess.STDOUT)
        wait_for("the station's panel", self._up, 30)
        return self

    def _up(self):
        if self.proc.poll() is not None:
            raise AssertionError("station exited: %s" % self.read_log())
        try:
            self.state()
            return True
        except (urllib.error.URLError, ConnectionError):
            return False

    def read_log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self, sig=signal.SIGTERM):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(30)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc:
            self.log.close()
        return self.proc.returncode if self.proc else None

    def get(self, path):
        with urllib.request.urlopen(self.url + path, timeout=30) as r:
            return r.read().decode("utf-8")

    def state(self):
        return json.loads(self.get("/api/state"))

    def post(self, path, body):
        req = urllib.request.Request(
            self.url + path, data=json.dumps(body).encode(), headers={"Content-Type": "application/json"}
        )
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return json.loads(r.read())
        except urllib.error.HTTPError as e:
            return json.loads(e.read())

    def start_unit(self, slot, serial):
        return self.post("/api/slots/%s/start" % slot, {"serial": serial})

    def answer(self, slot, yes):
        return self.post("/api/slots/%s/answer" % slot, {"yes": yes})

    def slot(self, name):
        return next(s for s in self.state()["slots"] if s["name"] == name)

    def wait_slot(self, name, predicate, what, seconds=60):
        return wait_for(
            "slot %s: %s" % (name, what),
            lambda: (lambda s: s if predicate(s) else None)(self.slot(name)),
            seconds,
        )

    def wait_done(self, name, seconds=60):
        """The slot's final verdict: the run over and stored."""
        return self.wait_slot(
            name, lambda s: s["state"] == "done" and s["saved"], "the end of the run", seconds
        )
