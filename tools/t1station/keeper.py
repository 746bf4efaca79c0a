"""Runs the records have not taken yet: kept until they have.

Every save of a run goes through here. When the records refuse it (a full
disk, a read-only file system, a database locked too long), the run stays in
memory and in a spill file of its own (STATE/spill/RUN_ID.json, the latest
version of it), and a retry loop offers it to the records again, backing off
to a few seconds, until they take it; then the spill file goes. The panel
asks `saved()` before it shows a verdict as final.

A spill file that outlives the station (it was killed, or stopped while the
disk was still full) is offered to the records at the next start, before
anything else happens; a run it holds as still running is closed as aborted,
as the records themselves would close it. Where even the spill file cannot
be written, a stop leaves the run whole in the log, the last place it can go.
"""

import asyncio
import json
import os

from records import error_text

RESTARTED = "station restarted during the run"


class Keeper:
    def __init__(self, records, spill_dir, log, on_saved=None):
        self.records, self.spill_dir, self.log = records, spill_dir, log
        self.on_saved = on_saved or (lambda run_id: None)
        self.unsaved = {}  # run id -> the run (the live dict, so its latest state)
        self.spilled = set()  # run ids whose spill file holds their latest state
        self.spill_errors = {}  # run id -> why its spill file could not be written, as logged
        self.last_error = ""
        self.wake = asyncio.Event()
        self.task = None

    # ---- the station's side

    def save(self, run):
        """Offers RUN to the records; True when they have it now."""
        run_id = run["run_id"]
        try:
            self.records.save(run)
        except Exception as e:
            self._refused(run, e)
            return False
        if run_id in self.unsaved:
            del self.unsaved[run_id]
            self.spilled.discard(run_id)
            self.spill_errors.pop(run_id, None)
            self._unspill(run_id)
        return True

    def saved(self, run_id):
        return run_id not in self.unsaved

    def pending(self):
        return len(self.unsaved)

    # ---- keeping and retrying

    def _refused(self, run, e):
        first = run["run_id"] not in self.unsaved
        self.unsaved[run["run_id"]] = run
        text = error_text(e)
        if first or text != self.last_error:
            self.log(
                "run %s of %s not saved (%s); kept in memory and retried until it is"
                % (run["run_id"], run["serial"], text)
            )
        self.last_error = text
        self._spill(run)
        self.wake.set()

    def _spill_path(self, run_id):
        return os.path.join(self.spill_dir, "%s.json" % run_id)

    def _spill(self, run):
        path = self._spill_path(run["run_id"])
        try:
            os.makedirs(self.spill_dir, exist_ok=True)
            with open(path + ".tmp", "w", encoding="utf-8") as f:
                json.dump(run, f, ensure_ascii=False)
                f.flush()
                os.fsync(f.fileno())
            os.replace(path + ".tmp", path)
            self.spilled.add(run["run_id"])
        except OSError as e:
            self.spilled.discard(run["run_id"])
            why = e.strerror or str(e)
            if self.spill_errors.get(run["run_id"]) != why:
                self.log("run %s: no spill file either (%s)" % (run["run_id"], why))
            self.spill_errors[run["run_id"]] = why
            try:
                os.unlink(path + ".tmp")
            except OSError:
                pass

    def _unspill(self, run_id):
        for path in (self._spill_path(run_id), self._spill_path(run_id) + ".tmp"):
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            except OSError as e:
                self.log("run %s: cannot remove its spill file: %s" % (run_id, e.strerror or e))

    def replay(self, now):
        """Spill files left by an earlier start, offered to the records;
        the number of runs they held."""
        try:
            names = sorted(n for n in os.listdir(self.spill_dir) if n.endswith(".json"))
        except FileNotFoundError:
            return 0
        for name in names:
            path = os.path.join(self.spill_dir, name)
            try:
                with open(path, encoding="utf-8") as f:
                    run = json.load(f)
            except (OSError, ValueError) as e:
                self.log("spill file %s unreadable, left where it is: %s" % (path, e))
                continue
            if run.get("status") == "running":
                run.update(status="aborted", reason=RESTARTED, ended=run.get("ended") or now)
            if self.save(run):
                self._unspill(run["run_id"])
        return len(names)

    async def start(self):
        self.task = asyncio.create_task(self._retry())

    async def _retry(self):
        backoff = 0.5
        while True:
            if not self.unsaved:
                self.wake.clear()
                await self.wake.wait()
                backoff = 0.5
            await asyncio.sleep(backoff)
            for run_id, run in list(self.unsaved.items()):
                if self.save(run):
                    self.log("run %s of %s saved" % (run_id, run["serial"]))
                    self.on_saved(run_id)
            backoff = min(backoff * 2, 4.0)

    async def stop(self):
        if self.task:
            self.task.cancel()
            try:
                await self.task
            except asyncio.CancelledError:
                pass
        for run_id, run in list(self.unsaved.items()):
            if self.save(run):
                continue
            if run_id in self.spilled:
                self.log(
                    "run %s not saved at stop; its spill file %s is taken at the next start"
                    % (run_id, self._spill_path(run_id))
                )
            else:
                self.log(
                    "run %s NOT SAVED and no spill file; the run whole: %s"
                    % (run_id, json.dumps(run, ensure_ascii=False))
                )
