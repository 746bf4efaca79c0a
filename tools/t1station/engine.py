"""One T1 session per slot, all on one event loop.

A slot waits for a serial, then connects to its camera, runs the plan's
tests in order (retrying, judging limits and key patterns, asking the
operator where the plan says so), writes the aging settings when the unit
passed, sends the quit and keeps the verdict on show until the next serial.
Every change is saved (records) and shown (the panel's listeners).
"""

import asyncio
import errno
import json
import os
import re
import time
import uuid

import t1proto
from records import day_of
from plan import AGING_MODE_GET, AGING_MODE_SET, AGING_TIME_GET, AGING_TIME_SET, Step
import reach
import words

# What a badge or a fixture label may carry: printable, no spaces, short
# enough for a tile and a table cell.
BADGE = re.compile(r"^[!-~]{1,40}$")


class CameraGone(Exception):
    """The session cannot go on: the run ends as aborted with this reason."""


class Camera:
    """The station's end of one T1 connection."""

    def __init__(self, reader, writer, heartbeat_timeout):
        self.reader, self.writer = reader, writer
        self.heartbeat_timeout = heartbeat_timeout
        self.results = asyncio.Queue()
        self.error = None
        self.prompt = []
        self.last_frame = time.monotonic()
        self.heard = asyncio.Event()  # a first frame came, or the connection ended
        self.task = asyncio.create_task(self._read())

    # A camera's test server serves one session per process, and the next
    # process listens a moment after the last one ended; until then a
    # connection is refused, or taken by the ending process's socket and
    # reset before the camera said anything. Either is tried again, with
    # back-off, within the plan's connect time-out. A live session sends its
    # first heartbeat at once; one without heartbeats is taken after SETTLE.
    SETTLE = 3.0
    RETRY_ERRNOS = (errno.ECONNREFUSED, errno.ECONNRESET)

    @classmethod
    async def connect(cls, host, port, timeout, heartbeat_timeout):
        deadline = time.monotonic() + timeout
        delay = 0.05
        while True:
            left = deadline - time.monotonic()
            try:
                reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), max(left, 0.01))
            except asyncio.TimeoutError:
                raise CameraGone("no connection to %s:%d within %g s" % (host, port, timeout))
            except OSError as e:
                why = "cannot connect to %s:%d: %s" % (host, port, e.strerror or e)
                if e.errno not in cls.RETRY_ERRNOS:
                    raise CameraGone(why)
            else:
                camera = cls(reader, writer, heartbeat_timeout)
                if await camera._alive(min(cls.SETTLE, max(deadline - time.monotonic(), 0.5))):
                    return camera
                why = "%s:%d: %s before its first frame" % (host, port, camera.error)
                await camera.close(quit_first=False)
            if time.monotonic() + delay >= deadline:
                raise CameraGone("%s (tried for %g s)" % (why, timeout))
            await asyncio.sleep(delay)
            delay = min(delay * 2, 1.0)

    async def _alive(self, wait):
        """False when the connection ended before the camera's first frame."""
        waiter = asyncio.ensure_future(self.heard.wait())
        try:
            await asyncio.wait({waiter}, timeout=wait)
        finally:
            waiter.cancel()
        return self.error is None

    async def _read(self):
        try:
            while True:
                length = t1proto.frame_length(await self.reader.readexactly(4))
                root = t1proto.parse_document(await self.reader.readexactly(length))
                self.last_frame = time.monotonic()
                self.heard.set()
                if t1proto.is_heartbeat(root):
                    self.prompt = t1proto.heartbeat_lines(root)
                else:
                    self.results.put_nowait(root)
        except asyncio.IncompleteReadError:
            self.error = "the camera closed the connection"
        except t1proto.ProtocolError as e:
            self.error = str(e)
        except OSError as e:
            self.error = "connection failed: %s" % (e.strerror or e)
        self.heard.set()
        self.results.put_nowait(None)

    async def send(self, code, param):
        if self.error:
            raise CameraGone(self.error)
        try:
            self.writer.write(t1proto.request_frame(code, param))
            await self.writer.drain()
        except OSError as e:
            raise CameraGone("send failed: %s" % (e.strerror or e))

    async def result(self, timeout, what):
        """The next result document; heartbeats do not extend TIMEOUT, but a
        camera that stops sending them is given up on sooner."""
        deadline = time.monotonic() + timeout
        while True:
            now = time.monotonic()
            if now >= deadline:
                raise CameraGone("no answer to %s within %g s" % (what, timeout))
            if now - self.last_frame > self.heartbeat_timeout:
                raise CameraGone(
                    "the camera went silent (no heartbeat for %g s) during %s"
                    % (self.heartbeat_timeout, what)
                )
            # asyncio.wait, not wait_for: a stopping station must be able to
            # cancel the slot's task while it waits here.
            getter = asyncio.ensure_future(self.results.get())
            try:
                await asyncio.wait({getter}, timeout=min(1.0, deadline - now))
            finally:
                if not getter.done():
                    getter.cancel()
            if not getter.done() or getter.cancelled():
                continue
            root = getter.result()
            if root is None:
                raise CameraGone("%s during %s" % (self.error, what))
            return root

    async def close(self, quit_first):
        if quit_first and not self.error:
            try:
                await self.send(t1proto.QUIT_CODE, None)
            except CameraGone:
                pass
        self.task.cancel()
        self.writer.close()
        try:
            await asyncio.wait_for(self.writer.wait_closed(), 2)
        except (OSError, asyncio.TimeoutError):
            pass


class Slot:
    def __init__(self, station, name, host, port):
        self.station, self.name, self.host, self.port = station, name, host, port
        self.state = "idle"  # idle, running, done
        self.run = None  # the current or last run
        self.current = None  # {test, name, started, seconds, try}
        self.question = None  # {test, values, prompt_zh, prompt_en}
        self.answer = None  # future of the operator's answer
        self.serial = ""  # the unit in the slot, from its scan on
        self.message = ""  # why the last serial was refused
        self.fixture = ""  # the physical fixture the slot's cable goes to
        self.reach = {"state": "unknown", "detail": "", "at": 0.0}  # the camera, seen idle
        self.task = None

    def view(self):
        run = self.run
        now = time.time()
        return {
            "name": self.name,
            "address": "%s:%d" % (self.host, self.port),
            "state": self.state,
            "message": self.message,
            "message_zh": words.zh(self.message),
            "serial": self.serial,
            "fixture": self.fixture,
            "reach": self.reach,
            "status": run["status"] if run else "",
            # A verdict is final only once the records have the run.
            "saved": self.station.keeper.saved(run["run_id"]) if run else True,
            "reason": run["reason"] if run else "",
            "reason_zh": words.zh(run["reason"]) if run else "",
            "attempt": run["attempt"] if run else 0,
            "run_id": run["run_id"] if run else "",
            "operator": run["operator"] if run else "",
            "retest_of": run["retest_of"] if run else "",
            "retestable": bool(run) and self.state == "done" and run["status"] in ("fail", "aborted"),
            "done": len(run["results"]) if run else 0,
            "total": run["planned"] if run else 0,
            "results": [
                dict(
                    {
                        k: r.get(k)
                        for k in (
                            "test",
                            "code",
                            "name",
                            "values",
                            "verdict",
                            "detail",
                            "why",
                            "answer",
                            "value",
                            "low",
                            "high",
                            "expect",
                        )
                    },
                    detail_zh=words.zh(r["detail"]),
                )
                for r in run["results"]
            ]
            if run
            else [],
            "current": dict(self.current, elapsed=now - self.current["started"]) if self.current else None,
            "question": self.question,
        }


class Station:
    def __init__(
        self,
        plan,
        records,
        name,
        slots,
        log,
        console=None,
        keeper=None,
        state_dir=None,
        reach_every=5.0,
        operators=None,
    ):
        self.plan, self.records, self.name, self.log = plan, records, name, log
        self.keeper = keeper
        keeper.on_saved = self._saved
        self.slots = {}
        for sname, host, port in slots:
            self.slots[sname] = Slot(self, sname, host, port)
        self.listeners = set()
        self.console = console or {}
        self.operator = ""  # who is signed in; every run started records it
        self.operators = operators  # the badges that may sign in, or None for any
        self.fixtures_path = os.path.join(state_dir, "fixtures.json") if state_dir else None
        for sname, fixture in self._load_fixtures().items():
            if sname in self.slots and isinstance(fixture, str) and BADGE.match(fixture):
                self.slots[sname].fixture = fixture
        self.reach_every = reach_every
        self.reach_task = None

    # ---- the panel's side

    def pending(self):
        """Runs not yet where they belong: unsaved, or waiting in an outbox."""
        return self.keeper.pending() + self.records.pending()

    def changed(self, slot):
        view = {"slot": slot.view(), "pending": self.pending()}
        for q in list(self.listeners):
            q.put_nowait(view)

    def _saved(self, run_id):
        for slot in self.slots.values():
            if slot.run and slot.run["run_id"] == run_id:
                if slot.message.startswith("the run of "):  # the refusal it caused is over
                    slot.message = ""
                self.changed(slot)

    def state(self):
        return {
            "station": self.name,
            "plan": self.plan.name,
            "plan_hash": self.plan.digest,
            "records": self.records.describe(),
            "pending": self.pending(),
            "operator": self.operator,
            "require_operator": self.plan.require_operator,
            "slots": [s.view() for s in self.slots.values()],
        }

    def broadcast(self, msg):
        for q in list(self.listeners):
            q.put_nowait(msg)

    def sign_in(self, operator):
        """Sets the operator (an empty ID signs out); None or the reason it was refused."""
        operator = (operator or "").strip()
        if operator and not BADGE.match(operator):
            return "not a badge: %r" % operator[:64]
        if operator and self.operators is not None and operator not in self.operators:
            self.log("badge %s refused: not among the station's operators" % operator)
            return "unknown badge: %r" % operator[:64]
        if operator != self.operator:
            self.log(
                "operator %s" % ("%s signed in" % operator if operator else "%s signed out" % self.operator)
            )
        self.operator = operator
        self.broadcast({"operator": operator})
        return None

    def bind_fixture(self, slot_name, fixture):
        """Ties a slot to a fixture's label (empty unbinds), kept across restarts."""
        slot = self.slots.get(slot_name)
        if slot is None:
            return "no slot %s" % slot_name
        fixture = (fixture or "").strip()
        if fixture and not BADGE.match(fixture):
            return self._refuse(slot, "not a fixture label: %r" % fixture[:64])
        if slot.state == "running":
            return self._refuse(slot, "slot %s is still testing %s" % (slot.name, slot.serial))
        for other in self.slots.values():
            if other is not slot and fixture and other.fixture == fixture:
                return self._refuse(slot, "fixture %s is bound to slot %s" % (fixture, other.name))
        before, slot.fixture = slot.fixture, fixture
        try:
            self._save_fixtures()
        except OSError as e:
            slot.fixture = before
            self.log("cannot keep the fixture bindings: %s" % e)
            return self._refuse(slot, "cannot keep the binding: %s" % (e.strerror or e))
        self.log("slot %s: fixture %s" % (slot.name, fixture or "unbound"))
        slot.message = ""
        self.changed(slot)
        return None

    def _refuse(self, slot, reason):
        """REASON on the slot's tile, and to the caller."""
        slot.message = reason
        self.changed(slot)
        return reason

    def _load_fixtures(self):
        if not self.fixtures_path:
            return {}
        try:
            with open(self.fixtures_path, encoding="utf-8") as f:
                data = json.load(f)
            return data if isinstance(data, dict) else {}
        except FileNotFoundError:
            return {}
        except (OSError, ValueError) as e:
            self.log("fixture bindings unreadable, slots start unbound: %s" % e)
            return {}

    def _save_fixtures(self):
        if not self.fixtures_path:
            return
        tmp = self.fixtures_path + ".new"
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump({s.name: s.fixture for s in self.slots.values() if s.fixture}, f, ensure_ascii=False)
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, self.fixtures_path)

    def start(self, slot_name, serial):
        """Starts a unit in a slot; returns None or the reason it was refused."""
        slot = self.slots.get(slot_name)
        if slot is None:
            return "no slot %s" % slot_name
        return self._begin(slot, (serial or "").strip(), self.plan.steps, "")

    def retest(self, slot_name):
        """Runs again only what the slot's last run did not pass (its failed
        tests and those a critical failure or an abort left undone), as a new
        attempt that names the run it repeats."""
        slot = self.slots.get(slot_name)
        if slot is None:
            return "no slot %s" % slot_name
        run = slot.run
        if slot.state != "done" or not run or run["status"] not in ("fail", "aborted"):
            return self._refuse(slot, "nothing to retest in slot %s" % slot.name)
        passed = {r["code"] for r in run["results"] if r["verdict"] != "fail"}
        steps = [s for s in self.plan.steps if s.code not in passed]
        return self._begin(slot, run["serial"], steps, run["run_id"])

    def _begin(self, slot, serial, steps, retest_of):
        reason = None
        if slot.state == "running":
            reason = "slot %s is still testing %s" % (slot.name, slot.serial)
        elif slot.run and not self.keeper.saved(slot.run["run_id"]):
            # Its verdict is not on record yet; a new unit would hide that.
            reason = "the run of %s in slot %s is not saved yet (%s)" % (
                slot.run["serial"],
                slot.name,
                self.keeper.last_error,
            )
        elif self.plan.require_operator and not self.operator:
            reason = "sign in first: scan your badge"
        elif not self.plan.serial.fullmatch(serial):
            reason = "malformed serial %r" % serial[:64]
        else:
            for other in self.slots.values():
                if other is not slot and other.state == "running" and other.serial == serial:
                    reason = "serial %s is already being tested in slot %s" % (serial, other.name)
        if reason:
            return self._refuse(slot, reason)
        slot.message = ""
        slot.state, slot.serial = "running", serial
        slot.task = asyncio.create_task(self._run_unit(slot, serial, steps, retest_of))
        return None

    def answer(self, slot_name, yes):
        slot = self.slots.get(slot_name)
        if slot is None or slot.answer is None or slot.answer.done():
            return "no question open in slot %s" % slot_name
        slot.answer.set_result(bool(yes))
        return None

    # ---- one unit

    def _save(self, slot):
        # A refused save keeps the run (the keeper retries it); the other
        # slots go on.
        self.keeper.save(slot.run)
        self.changed(slot)

    async def _run_unit(self, slot, serial, steps, retest_of):
        plan = self.plan
        started = time.time()
        try:
            earlier = await self.records.earlier_runs(serial)
        except Exception as e:
            self.log("slot %s: cannot count earlier runs of %s: %s" % (slot.name, serial, e))
            earlier = 0
        slot.run = {
            "run_id": str(uuid.uuid4()),
            "serial": serial,
            "station": self.name,
            "slot": slot.name,
            "plan_name": plan.name,
            "plan_hash": plan.digest,
            "attempt": earlier + 1,
            "started": started,
            "ended": None,
            "day": day_of(started),
            "status": "running",
            "reason": "",
            "console": "",
            "operator": self.operator,
            "fixture": slot.fixture,
            "retest_of": retest_of,
            "planned": len(steps),
            "results": [],
        }
        console_at = self._console_size(slot)
        self._save(slot)
        camera = None
        failed = False
        try:
            camera = await Camera.connect(slot.host, slot.port, plan.connect_timeout, plan.heartbeat_timeout)
            for step in steps:
                verdict = await self._step(slot, camera, step)
                failed |= verdict == "fail"
                if verdict == "fail" and step.critical:
                    break
            if not failed:
                for step in self._aging_steps():
                    failed |= await self._step(slot, camera, step) == "fail"
            slot.run["status"] = "fail" if failed else "pass"
        except CameraGone as e:
            slot.run.update(status="aborted", reason=str(e))
        except asyncio.CancelledError:
            slot.run.update(status="aborted", reason="station stopped during the run")
            raise
        except Exception as e:  # a fault of ours ends this slot's run, not the station
            slot.run.update(status="aborted", reason="station error: %s" % e)
            self.log("slot %s: %r" % (slot.name, e))
        finally:
            if camera is not None:
                await camera.close(quit_first=True)
            slot.current = slot.question = None
            slot.answer = None
            slot.run["ended"] = time.time()
            if slot.name in self.console:
                await self._console_settles(slot, console_at)
            slot.run["console"] = self._console_since(slot, console_at)
            slot.state = "done"
            self._save(slot)
            self.log(
                "slot %s: %s %s%s%s"
                % (
                    slot.name,
                    slot.run["serial"],
                    slot.run["status"].upper(),
                    " (%s)" % slot.run["reason"] if slot.run["reason"] else "",
                    "" if self.keeper.saved(slot.run["run_id"]) else ", NOT SAVED yet",
                )
            )

    def _aging_steps(self):
        steps = []
        if self.plan.aging_mode is not None:
            steps += [
                Step(AGING_MODE_SET, "agingmode-set", t1proto.PASSFAIL, param=self.plan.aging_mode),
                Step(
                    AGING_MODE_GET,
                    "agingmode",
                    t1proto.AGING,
                    min=self.plan.aging_mode,
                    max=self.plan.aging_mode,
                ),
            ]
        if self.plan.aging_time is not None:
            steps += [
                Step(AGING_TIME_SET, "agingtime-set", t1proto.PASSFAIL, param=self.plan.aging_time),
                Step(
                    AGING_TIME_GET,
                    "agingtime",
                    t1proto.AGING,
                    min=self.plan.aging_time,
                    max=self.plan.aging_time,
                ),
            ]
        for s in steps:
            s.timeout = t1proto.answer_wait(s.code, self.plan.timeout)
        return steps

    async def _step(self, slot, camera, step):
        """Runs one test with its retries; appends its record; its verdict."""
        t0 = time.time()
        tries = 0
        while True:
            tries += 1
            slot.current = {
                "test": step.test,
                "code": step.code,
                "started": time.time(),
                "seconds": step.seconds,
                "try": tries,
            }
            self.changed(slot)
            await camera.send(step.code, step.param)
            root = await camera.result(step.timeout, step.test)
            code, name, values = t1proto.result_fields(root)
            verdict, why, detail = self._judge(step, code, values)
            answer = ""
            if verdict != "fail" and step.confirm:
                yes = await self._ask(slot, step, name, values, tries)
                answer = "yes" if yes else "no"
                if not yes:
                    verdict, why, detail = "fail", "operator", "the operator did not confirm it"
                elif verdict == "info":
                    verdict = "pass"
            if verdict != "fail" or tries > step.retries:
                break
        slot.current = None
        value = (
            t1proto.numeric_value(step.kind, values) if step.kind in (t1proto.TEMP, t1proto.AGING) else None
        )
        slot.run["results"].append(
            {
                "seq": len(slot.run["results"]) + 1,
                "code": step.code,
                "test": step.test,
                "name": name,
                "values": values,
                "verdict": verdict,
                "seconds": round(time.time() - t0, 3),
                "tries": tries,
                "answer": answer,
                "detail": detail,
                "why": why,
                "value": value,
                "low": step.min,
                "high": step.max,
                "expect": step.expect or "",
            }
        )
        self._save(slot)
        return verdict

    @staticmethod
    def _judge(step, code, values):
        """(verdict, why, detail): WHY names the kind of failure for the panel
        to say in the operator's language, DETAIL says it in words for the
        records."""
        if code != step.code:
            return "fail", "code", "the camera answered for test 0x%x, not 0x%x" % (code, step.code)
        verdict = t1proto.judge(step.kind, values)
        shown = " ".join(values) or "nothing"
        if verdict == "fail":
            if step.kind in (t1proto.TEMP, t1proto.AGING):
                return verdict, "unread", "the camera could not read it (%s)" % shown
            if step.kind == t1proto.BITS:
                return verdict, "samples", "the camera sent %d key samples, not 5" % len(values)
            return verdict, "camera", "the camera reported a failure (%s)" % shown
        if step.min is not None or step.max is not None:
            number = t1proto.numeric_value(step.kind, values)
            low = "" if step.min is None else "%g" % step.min
            high = "" if step.max is None else "%g" % step.max
            if number is None:
                return "fail", "novalue", "no number in %s to check against %s..%s" % (shown, low, high)
            if step.min is not None and number < step.min:
                return (
                    "fail",
                    "low",
                    "%g is below the lower limit %s (allowed %s..%s)" % (number, low, low, high),
                )
            if step.max is not None and number > step.max:
                return (
                    "fail",
                    "high",
                    "%g is above the upper limit %s (allowed %s..%s)" % (number, high, low, high),
                )
        if step.expect is not None:
            pattern = t1proto.bits_pattern(values)
            if pattern != step.expect:
                shown = pattern or shown
                return "fail", "pattern", "key samples %s, expected %s" % (shown, step.expect)
            return "pass", "", ""
        return verdict, "", ""

    async def _ask(self, slot, step, name, values, tries):
        slot.answer = asyncio.get_running_loop().create_future()
        # When it was asked: keyboard answers go to the oldest open prompt.
        slot.question = {
            "test": step.test,
            "name": name,
            "values": values,
            "try": tries,
            "asked": time.time(),
            "pattern": t1proto.bits_pattern(values),
            "prompt_zh": step.prompt_zh,
            "prompt_en": step.prompt_en,
        }
        slot.current = None
        self.changed(slot)
        try:
            return await slot.answer
        finally:
            slot.question = None
            slot.answer = None

    # ---- rigtestd's console, where the line has it

    def _console_size(self, slot):
        path = self.console.get(slot.name)
        try:
            return os.path.getsize(path) if path else 0
        except OSError:
            return 0

    async def _console_settles(self, slot, offset, seconds=3.0):
        """rigtestd writes its console in blocks and flushes it when it exits,
        a second after the quit: give it that time, no more."""
        end = time.monotonic() + seconds
        last = self._console_size(slot)
        while time.monotonic() < end:
            await asyncio.sleep(0.3)
            size = self._console_size(slot)
            if size > offset and size == last:
                return
            last = size

    def _console_since(self, slot, offset):
        path = self.console.get(slot.name)
        if not path:
            return ""
        try:
            with open(path, "rb") as f:
                f.seek(offset)
                data = f.read(256 * 1024)
        except OSError:
            return ""
        return data.decode("gbk", errors="replace")

    # ---- is the camera there, while its slot waits

    def start_watch(self):
        self.reach_task = asyncio.create_task(self._watch())

    async def _watch(self):
        """Every few seconds, each slot that is not running asks its camera's
        address for an echo. Never the test port: the camera's test server
        takes one connection in its life, and a look would spend it."""
        while True:
            idle = [s for s in self.slots.values() if s.state != "running"]
            seen = await asyncio.gather(*(reach.echo(s.host) for s in idle))
            for slot, (state, detail) in zip(idle, seen):
                if slot.state == "running":
                    continue
                changed = (state, detail) != (slot.reach["state"], slot.reach["detail"])
                slot.reach = {"state": state, "detail": detail, "at": time.time()}
                if changed:
                    self.changed(slot)
            await asyncio.sleep(self.reach_every)

    async def stop(self):
        if self.reach_task:
            self.reach_task.cancel()
            await asyncio.gather(self.reach_task, return_exceptions=True)
        tasks = [s.task for s in self.slots.values() if s.task and not s.task.done()]
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
