"""One T1 session per slot, all on one event loop.

A slot waits for a serial, then connects to its camera, runs the plan's
tests in order (retrying, judging limits and key patterns, asking the
operator where the plan says so), writes the aging settings when the unit
passed, sends the quit and keeps the verdict on show until the next serial.
Every change is saved (records) and shown (the panel's listeners).
"""

import asyncio
import os
import time
import uuid

import t1proto
from records import day_of
from plan import AGING_MODE_GET, AGING_MODE_SET, AGING_TIME_GET, AGING_TIME_SET, Step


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
        self.task = asyncio.create_task(self._read())

    @classmethod
    async def connect(cls, host, port, timeout, heartbeat_timeout):
        try:
            reader, writer = await asyncio.wait_for(asyncio.open_connection(host, port), timeout)
        except asyncio.TimeoutError:
            raise CameraGone("no connection to %s:%d within %g s" % (host, port, timeout))
        except OSError as e:
            raise CameraGone("cannot connect to %s:%d: %s" % (host, port, e.strerror or e))
        return cls(reader, writer, heartbeat_timeout)

    async def _read(self):
        try:
            while True:
                length = t1proto.frame_length(await self.reader.readexactly(4))
                root = t1proto.parse_document(await self.reader.readexactly(length))
                self.last_frame = time.monotonic()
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
                raise CameraGone("the camera went silent (no heartbeat for %g s) during %s"
                                 % (self.heartbeat_timeout, what))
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
        self.state = "idle"        # idle, running, done
        self.run = None            # the current or last run
        self.current = None        # {test, name, started, seconds, try}
        self.question = None       # {test, values, prompt_zh, prompt_en}
        self.answer = None         # future of the operator's answer
        self.serial = ""           # the unit in the slot, from its scan on
        self.message = ""          # why the last serial was refused
        self.task = None

    def view(self):
        run = self.run
        now = time.time()
        return {
            "name": self.name, "address": "%s:%d" % (self.host, self.port), "state": self.state,
            "message": self.message,
            "serial": self.serial,
            "status": run["status"] if run else "",
            # A verdict is final only once the records have the run.
            "saved": self.station.keeper.saved(run["run_id"]) if run else True,
            "reason": run["reason"] if run else "",
            "attempt": run["attempt"] if run else 0,
            "done": len(run["results"]) if run else 0,
            "total": len(self.station.plan.steps) if run else 0,
            "results": [{k: r[k] for k in ("test", "code", "name", "values", "verdict", "detail",
                                           "answer")} for r in run["results"]] if run else [],
            "current": dict(self.current, elapsed=now - self.current["started"])
            if self.current else None,
            "question": self.question,
        }


class Station:
    def __init__(self, plan, records, name, slots, log, console=None, keeper=None):
        self.plan, self.records, self.name, self.log = plan, records, name, log
        self.keeper = keeper
        keeper.on_saved = self._saved
        self.slots = {}
        for sname, host, port in slots:
            self.slots[sname] = Slot(self, sname, host, port)
        self.listeners = set()
        self.console = console or {}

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
        return {"station": self.name, "plan": self.plan.name, "plan_hash": self.plan.digest,
                "records": self.records.describe(), "pending": self.pending(),
                "slots": [s.view() for s in self.slots.values()]}

    def start(self, slot_name, serial):
        """Starts a unit in a slot; returns None or the reason it was refused."""
        slot = self.slots.get(slot_name)
        if slot is None:
            return "no slot %s" % slot_name
        serial = (serial or "").strip()
        reason = None
        if slot.state == "running":
            reason = "slot %s is still testing %s" % (slot.name, slot.serial)
        elif slot.run and not self.keeper.saved(slot.run["run_id"]):
            # Its verdict is not on record yet; a new unit would hide that.
            reason = "the run of %s in slot %s is not saved yet (%s)" % (
                slot.run["serial"], slot.name, self.keeper.last_error)
        elif not self.plan.serial.fullmatch(serial):
            reason = "malformed serial %r" % serial[:64]
        else:
            for other in self.slots.values():
                if other is not slot and other.state == "running" and other.serial == serial:
                    reason = "serial %s is already being tested in slot %s" % (serial, other.name)
        if reason:
            slot.message = reason
            self.changed(slot)
            return reason
        slot.message = ""
        slot.state, slot.serial = "running", serial
        slot.task = asyncio.create_task(self._run_unit(slot, serial))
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

    async def _run_unit(self, slot, serial):
        plan = self.plan
        started = time.time()
        try:
            earlier = await self.records.earlier_runs(serial)
        except Exception as e:
            self.log("slot %s: cannot count earlier runs of %s: %s" % (slot.name, serial, e))
            earlier = 0
        slot.run = {"run_id": str(uuid.uuid4()), "serial": serial, "station": self.name,
                    "slot": slot.name, "plan_name": plan.name, "plan_hash": plan.digest,
                    "attempt": earlier + 1, "started": started, "ended": None,
                    "day": day_of(started), "status": "running", "reason": "", "console": "",
                    "results": []}
        console_at = self._console_size(slot)
        self._save(slot)
        camera = None
        failed = False
        try:
            camera = await Camera.connect(slot.host, slot.port, plan.connect_timeout,
                                          plan.heartbeat_timeout)
            for step in plan.steps:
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
            self.log("slot %s: %s %s%s%s" % (
                slot.name, slot.run["serial"], slot.run["status"].upper(),
                " (%s)" % slot.run["reason"] if slot.run["reason"] else "",
                "" if self.keeper.saved(slot.run["run_id"]) else ", NOT SAVED yet"))

    def _aging_steps(self):
        steps = []
        if self.plan.aging_mode is not None:
            steps += [Step(AGING_MODE_SET, "agingmode-set", t1proto.PASSFAIL, param=self.plan.aging_mode),
                      Step(AGING_MODE_GET, "agingmode", t1proto.AGING, min=self.plan.aging_mode,
                           max=self.plan.aging_mode)]
        if self.plan.aging_time is not None:
            steps += [Step(AGING_TIME_SET, "agingtime-set", t1proto.PASSFAIL, param=self.plan.aging_time),
                      Step(AGING_TIME_GET, "agingtime", t1proto.AGING, min=self.plan.aging_time,
                           max=self.plan.aging_time)]
        for s in steps:
            s.timeout = t1proto.answer_wait(s.code, self.plan.timeout)
        return steps

    async def _step(self, slot, camera, step):
        """Runs one test with its retries; appends its record; its verdict."""
        t0 = time.time()
        tries = 0
        while True:
            tries += 1
            slot.current = {"test": step.test, "code": step.code, "started": time.time(),
                            "seconds": step.seconds, "try": tries}
            self.changed(slot)
            await camera.send(step.code, step.param)
            root = await camera.result(step.timeout, step.test)
            code, name, values = t1proto.result_fields(root)
            verdict, detail, answer = self._judge(step, code, values)
            if verdict != "fail" and step.confirm:
                yes = await self._ask(slot, step, name, values, tries)
                answer = "yes" if yes else "no"
                if not yes:
                    verdict, detail = "fail", "the operator did not confirm it"
                elif verdict == "info":
                    verdict = "pass"
            if verdict != "fail" or tries > step.retries:
                break
        slot.current = None
        slot.run["results"].append({
            "seq": len(slot.run["results"]) + 1, "code": step.code, "test": step.test,
            "name": name, "values": values, "verdict": verdict,
            "seconds": round(time.time() - t0, 3), "tries": tries, "answer": answer,
            "detail": detail})
        self._save(slot)
        return verdict

    @staticmethod
    def _judge(step, code, values):
        if code != step.code:
            return "fail", "the camera answered code %d" % code, ""
        verdict = t1proto.judge(step.kind, values)
        if verdict == "fail":
            return verdict, "", ""
        if step.min is not None or step.max is not None:
            number = t1proto.numeric_value(step.kind, values)
            low = "" if step.min is None else "%g" % step.min
            high = "" if step.max is None else "%g" % step.max
            if number is None:
                return "fail", "no value to check against %s..%s" % (low, high), ""
            if (step.min is not None and number < step.min) or (
                    step.max is not None and number > step.max):
                return "fail", "%g outside %s..%s" % (number, low, high), ""
        if step.expect is not None:
            pattern = t1proto.bits_pattern(values)
            if pattern != step.expect:
                return "fail", "pattern %s, expected %s" % (pattern, step.expect), ""
            return "pass", "", ""
        return verdict, "", ""

    async def _ask(self, slot, step, name, values, tries):
        slot.answer = asyncio.get_running_loop().create_future()
        slot.question = {"test": step.test, "name": name, "values": values, "try": tries,
                         "pattern": t1proto.bits_pattern(values),
                         "prompt_zh": step.prompt_zh, "prompt_en": step.prompt_en}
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

    async def stop(self):
        tasks = [s.task for s in self.slots.values() if s.task and not s.task.done()]
        for t in tasks:
            t.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)
