"""Where runs are kept: SQLite by default, PostgreSQL when stations share.

A run is saved whole each time it changes (start, every test, end) as an
upsert keyed by its run id, with its test rows replaced in the same
transaction; saving the same run twice therefore leaves it there once.

With PostgreSQL every save goes first into a local SQLite outbox and a sender
moves the outbox to the server in order, deleting what the server has
committed. While the server is away the outbox grows and the line goes on;
a crash between the server's commit and the outbox delete only means one more
identical upsert. The outbox also remembers the runs in progress, so that a
restarted station can close them as aborted.
"""

import asyncio
import datetime
import json
import os
import re
import sqlite3
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MIGRATIONS = os.path.join(HERE, "migrations")

RUN_COLUMNS = (
    "run_id",
    "serial",
    "station",
    "slot",
    "plan_name",
    "plan_hash",
    "attempt",
    "started",
    "ended",
    "day",
    "status",
    "reason",
    "console",
    "operator",
    "fixture",
    "retest_of",
)
RESULT_COLUMNS = (
    "run_id",
    "seq",
    "code",
    "test",
    "name",
    "vals",
    "verdict",
    "seconds",
    "tries",
    "answer",
    "detail",
    "value",
    "low",
    "high",
    "expect",
)


def day_of(epoch):
    return datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime("%Y-%m-%d")


def migrations():
    out = []
    for name in sorted(os.listdir(MIGRATIONS)):
        m = re.match(r"^(\d+)_.*\.sql$", name)
        if m:
            with open(os.path.join(MIGRATIONS, name), encoding="utf-8") as f:
                text = f.read()
            text = "\n".join(x for x in text.splitlines() if not x.strip().startswith("--"))
            out.append((int(m.group(1)), [s.strip() for s in text.split(";") if s.strip()]))
    return out


class Dialect:
    """The few differences between the two databases, in one place."""

    def __init__(self, postgres):
        self.postgres = postgres

    def sql(self, text):
        return text.replace("?", "%s") if self.postgres else text


def run_rows(run):
    # Records from before operators and limits were kept (an outbox written
    # by an older station) lack those keys: empty, not a failed send.
    row = tuple(run.get(c, "") if c not in ("ended",) else run.get("ended") for c in RUN_COLUMNS)
    results = [
        (
            run["run_id"],
            r["seq"],
            r["code"],
            r["test"],
            r["name"],
            json.dumps(r["values"], ensure_ascii=False),
            r["verdict"],
            r["seconds"],
            r["tries"],
            r.get("answer", ""),
            r.get("detail", ""),
            r.get("value"),
            r.get("low"),
            r.get("high"),
            r.get("expect") or "",
        )
        for r in run["results"]
    ]
    return row, results


UPSERT_RUN = "INSERT INTO runs (%s) VALUES (%s) ON CONFLICT (run_id) DO UPDATE SET %s" % (
    ", ".join(RUN_COLUMNS),
    ", ".join("?" * len(RUN_COLUMNS)),
    ", ".join("%s = excluded.%s" % (c, c) for c in RUN_COLUMNS[1:]),
)
INSERT_RESULT = "INSERT INTO results (%s) VALUES (%s)" % (
    ", ".join(RESULT_COLUMNS),
    ", ".join("?" * len(RESULT_COLUMNS)),
)


def write_run(cur, dialect, run):
    """The run's rows through CUR, inside the caller's transaction."""
    row, results = run_rows(run)
    cur.execute(dialect.sql(UPSERT_RUN), row)
    cur.execute(dialect.sql("DELETE FROM results WHERE run_id = ?"), (run["run_id"],))
    if results:
        cur.executemany(dialect.sql(INSERT_RESULT), results)


def in_transaction(db, work):
    """WORK(db) inside one write transaction of DB (opened in autocommit mode,
    where Python's own "with db:" would let each statement commit alone).

    On some errors (a full disk among them) SQLite has rolled back by itself
    already; a ROLLBACK then would fail with "no transaction is active" and
    hide the error that matters, so it is only sent into a live transaction."""
    db.execute("BEGIN IMMEDIATE")
    try:
        work(db)
        db.execute("COMMIT")
    except BaseException:
        if db.in_transaction:
            try:
                db.execute("ROLLBACK")
            except sqlite3.Error:
                pass
        raise


def error_text(e):
    """An error as the log wants it: SQLite's code name with its message."""
    name = getattr(e, "sqlite_errorname", None)
    text = str(e).strip() or type(e).__name__
    return "%s: %s" % (name, text) if name else text


def migrate_sqlite(db):
    db.execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY)")
    have = db.execute("SELECT COALESCE(MAX(version), 0) FROM schema_version").fetchone()[0]
    for version, statements in migrations():
        if version > have:

            def apply(db, version=version, statements=statements):
                for s in statements:
                    db.execute(s)
                db.execute("INSERT INTO schema_version (version) VALUES (?)", (version,))

            in_transaction(db, apply)


def open_sqlite(path):
    db = sqlite3.connect(path, timeout=30, isolation_level=None)
    db.execute("PRAGMA journal_mode=WAL")
    db.execute("PRAGMA synchronous=NORMAL")
    return db


def migrate_postgres(conn):
    """Applies what is missing; several stations starting at once take turns."""
    with conn.transaction():
        conn.execute("SELECT pg_advisory_xact_lock(360010)")
        conn.execute("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER PRIMARY KEY)")
        have = conn.execute("SELECT COALESCE(MAX(version), 0) FROM schema_version").fetchone()[0]
        for version, statements in migrations():
            if version > have:
                for s in statements:
                    conn.execute(s)
                conn.execute("INSERT INTO schema_version (version) VALUES (%s)", (version,))


class SqliteRecords:
    """Records kept in one SQLite file."""

    def __init__(self, path, station):
        self.path, self.station = path, station
        self.db = open_sqlite(path)
        migrate_sqlite(self.db)
        self.dialect = Dialect(False)

    def describe(self):
        return "SQLite %s" % self.path

    def pending(self):
        return 0

    def close_interrupted(self, now):
        """Runs this station left in progress when it stopped: aborted."""
        with self.db:
            cur = self.db.execute(
                "UPDATE runs SET status = 'aborted', reason = ?, ended = COALESCE(ended, ?) "
                "WHERE station = ? AND status = 'running'",
                ("station restarted during the run", now, self.station),
            )
        return cur.rowcount

    async def earlier_runs(self, serial):
        return self.db.execute("SELECT COUNT(*) FROM runs WHERE serial = ?", (serial,)).fetchone()[0]

    def save(self, run):
        in_transaction(self.db, lambda db: write_run(db.cursor(), self.dialect, run))

    async def start(self):
        pass

    async def stop(self):
        self.db.close()

    def reader(self):
        """A connection for the results page (its own, one per thread)."""
        db = sqlite3.connect("file:%s?mode=ro" % self.path, uri=True, timeout=30)
        return db, self.dialect


class PostgresRecords:
    """Records sent to PostgreSQL through a local outbox."""

    def __init__(self, url, outbox_path, station, log):
        import psycopg  # only needed when a server is named

        self.psycopg = psycopg
        self.url, self.station, self.log = url, station, log
        self.dialect = Dialect(True)
        self.outbox_path = outbox_path
        self.box = open_sqlite(outbox_path)
        with self.box:
            self.box.execute(
                "CREATE TABLE IF NOT EXISTS outbox (id INTEGER PRIMARY KEY "
                "AUTOINCREMENT, run_id TEXT NOT NULL, doc TEXT NOT NULL)"
            )
            self.box.execute(
                "CREATE TABLE IF NOT EXISTS open_runs (run_id TEXT PRIMARY KEY, " "doc TEXT NOT NULL)"
            )
            self.box.execute(
                "CREATE TABLE IF NOT EXISTS local_runs (run_id TEXT PRIMARY KEY, " "serial TEXT NOT NULL)"
            )
        self.wake = asyncio.Event()
        self.task = None
        self.conn = None
        self.last_error = ""
        self.sent = 0

    def describe(self):
        return "PostgreSQL (outbox %s)" % self.outbox_path

    def pending(self):
        return self.box.execute("SELECT COUNT(DISTINCT run_id) FROM outbox").fetchone()[0]

    def close_interrupted(self, now):
        rows = self.box.execute("SELECT doc FROM open_runs").fetchall()
        for (doc,) in rows:
            run = json.loads(doc)
            run.update(
                status="aborted", reason="station restarted during the run", ended=run.get("ended") or now
            )
            self.save(run)
        return len(rows)

    async def earlier_runs(self, serial):
        """Runs of SERIAL anywhere, as far as can be known now: the server's,
        and this station's own that may still wait in the outbox."""
        ids = {r[0] for r in self.box.execute("SELECT run_id FROM local_runs WHERE serial = ?", (serial,))}

        def remote():
            with self.psycopg.connect(self.url, connect_timeout=2) as conn:
                return {r[0] for r in conn.execute("SELECT run_id FROM runs WHERE serial = %s", (serial,))}

        try:
            ids |= await asyncio.to_thread(remote)
        except self.psycopg.Error as e:
            self.log("database unreachable for the attempt count of %s: %s" % (serial, e))
        return len(ids)

    def save(self, run):
        doc = json.dumps(run, ensure_ascii=False)

        def work(box):
            box.execute("INSERT INTO outbox (run_id, doc) VALUES (?, ?)", (run["run_id"], doc))
            box.execute(
                "INSERT OR IGNORE INTO local_runs (run_id, serial) VALUES (?, ?)",
                (run["run_id"], run["serial"]),
            )
            if run["status"] == "running":
                box.execute(
                    "INSERT OR REPLACE INTO open_runs (run_id, doc) VALUES (?, ?)", (run["run_id"], doc)
                )
            else:
                box.execute("DELETE FROM open_runs WHERE run_id = ?", (run["run_id"],))

        in_transaction(self.box, work)
        self.wake.set()

    async def start(self):
        try:
            await asyncio.to_thread(self._migrate)
        except self.psycopg.Error as e:  # the sender tries again when it connects
            self.log("database unreachable at start: %s" % str(e).strip())
        self.task = asyncio.create_task(self._sender())

    async def stop(self, flush_seconds=5.0):
        """Sends what it can within FLUSH_SECONDS; the rest waits in the outbox."""
        if self.task:
            deadline = time.monotonic() + flush_seconds
            while self.pending() and time.monotonic() < deadline and not self.last_error:
                self.wake.set()
                await asyncio.sleep(0.05)
            self.task.cancel()
            try:
                await self.task
            except asyncio.CancelledError:
                pass
        if self.conn is not None:
            await self.conn.close()
        self.box.close()

    async def _connect(self):
        if self.conn is None or self.conn.closed:
            self.conn = await self.psycopg.AsyncConnection.connect(self.url, connect_timeout=3)
            await self.conn.set_autocommit(False)
            await asyncio.to_thread(self._migrate)  # the server may be a new one

    def _migrate(self):
        with self.psycopg.connect(self.url, connect_timeout=3, autocommit=True) as conn:
            migrate_postgres(conn)

    async def _send_batch(self):
        rows = self.box.execute("SELECT id, run_id, doc FROM outbox ORDER BY id LIMIT 200").fetchall()
        if not rows:
            return False
        latest = {}
        for rid, run_id, doc in rows:
            latest[run_id] = doc  # later rows of a run supersede earlier ones
        await self._connect()
        async with self.conn.cursor() as cur:
            for doc in latest.values():
                run = json.loads(doc)
                row, results = run_rows(run)
                await cur.execute(self.dialect.sql(UPSERT_RUN), row)
                await cur.execute("DELETE FROM results WHERE run_id = %s", (run["run_id"],))
                if results:
                    await cur.executemany(self.dialect.sql(INSERT_RESULT), results)
        await self.conn.commit()
        in_transaction(self.box, lambda box: box.execute("DELETE FROM outbox WHERE id <= ?", (rows[-1][0],)))
        self.sent += len(latest)
        return True

    async def _sender(self):
        backoff = 0.2
        while True:
            try:
                while await self._send_batch():
                    pass
                if self.last_error:
                    self.log("database reachable again; outbox sent")
                self.last_error = ""
                backoff = 0.2
                self.wake.clear()
                # asyncio.wait, not wait_for: a stop must be able to cancel this.
                waiter = asyncio.ensure_future(self.wake.wait())
                try:
                    await asyncio.wait({waiter}, timeout=5.0)
                finally:
                    waiter.cancel()
            except asyncio.CancelledError:
                raise
            except Exception as e:  # the server away, a lost connection: try again later
                text = str(e).strip().splitlines()[0] if str(e).strip() else type(e).__name__
                if text != self.last_error:
                    self.log("database unreachable, records wait in the outbox: %s" % text)
                self.last_error = text
                if self.conn is not None:
                    try:
                        await self.conn.close()
                    except Exception:
                        pass
                    self.conn = None
                await asyncio.sleep(backoff)
                backoff = min(backoff * 2, 5.0)

    def reader(self):
        return self.psycopg.connect(self.url, connect_timeout=3), self.dialect


def open_records(db, state_dir, station, log):
    if db and re.match(r"^postgres(ql)?://", db):
        return PostgresRecords(db, os.path.join(state_dir, "outbox.sqlite"), station, log)
    path = db[len("sqlite:") :] if db and db.startswith("sqlite:") else db
    return SqliteRecords(path or os.path.join(state_dir, "records.sqlite"), station)
