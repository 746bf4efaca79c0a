#!/usr/bin/python3
"""t1station: the T1 line station. Many cameras at once, one operator panel.

    t1station --plan PLAN --slot NAME=ADDR[:PORT] ... [--listen HOST:PORT]
              [--name HOSTNAME ...] [--db PATH | --db postgresql://...]
              [--state DIR] [--station NAME] [--console SLOT=FILE] [--operators FILE]
    t1station --check-plan PLAN
    t1station --report DIR [--db ...]   (the yield table and the Pareto on
                                         standard output, the results pages in DIR)

Serves the operator panel (default http://127.0.0.1:8036/) and runs one T1
session per slot, all in parallel on one event loop. Records go to SQLite
(DIR/records.sqlite) unless --db names another file or a PostgreSQL server;
with a server, a local outbox (DIR/outbox.sqlite) keeps them while it is away.
"""

import argparse
import asyncio
import os
import re
import signal
import socket
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The protocol module lives with the PC test tool, in the source tree and in
# the build tree alike.
sys.path.insert(0, os.path.join(HERE, "..", "t1tool"))
sys.path.insert(0, HERE)

import t1proto  # noqa: E402
import plan as planmod  # noqa: E402
import records as recmod  # noqa: E402
import results  # noqa: E402
import words  # noqa: E402
from engine import Station  # noqa: E402
from keeper import Keeper  # noqa: E402
import webguard  # noqa: E402

STATIC = os.path.join(HERE, "static")
SLOT_NAME = re.compile(r"^[A-Za-z0-9_-]{1,16}$")


def read_operators(path):
    """The badges in PATH, one a line; a line that is no badge is refused
    with its number, so that a typo does not lock an operator out unseen."""
    from engine import BADGE

    badges = set()
    with open(path, encoding="utf-8") as f:
        for no, line in enumerate(f, 1):
            line = line.split("#", 1)[0].strip()
            if line and not BADGE.match(line):
                raise ValueError("%s:%d: not a badge: %r" % (path, no, line[:64]))
            if line:
                badges.add(line)
    if not badges:
        raise ValueError("%s names no badge" % path)
    return badges


def log(text):
    try:
        print("%s t1station: %s" % (time.strftime("%H:%M:%S"), text), file=sys.stderr, flush=True)
    except OSError:  # a log on the full disk it reports must not stop the station
        pass


def parse_slot(text):
    name, sep, addr = text.partition("=")
    if not sep or not SLOT_NAME.match(name):
        raise ValueError(
            "--slot wants NAME=ADDR[:PORT] with a short name of letters, digits, - or _: %r" % text
        )
    host, port = addr, t1proto.PORT
    m = re.match(r"^(.*):(\d+)$", addr)
    if m and "]" not in m.group(2):
        host, port = m.group(1), int(m.group(2))
    host = host.strip("[]")
    if not host or not 0 < port < 65536:
        raise ValueError("bad camera address in --slot %r" % text)
    return name, host, port


# ---- the web side


def make_app(station, records, guard):
    from aiohttp import web, WSMsgType

    async def index(request):
        return web.FileResponse(os.path.join(STATIC, "index.html"), headers={"Cache-Control": "no-store"})

    async def state(request):
        return web.json_response(station.state())

    def outcome(reason):
        return web.json_response(
            {"ok": reason is None, "reason": reason or "", "reason_zh": words.zh(reason or "")},
            status=200 if reason is None else 409,
        )

    async def start(request):
        data = await webguard.read_json(request)
        serial = data.get("serial")
        if not isinstance(serial, str):
            raise web.HTTPBadRequest(text="serial missing")
        return outcome(station.start(request.match_info["slot"], serial))

    async def answer(request):
        data = await webguard.read_json(request)
        return outcome(station.answer(request.match_info["slot"], bool(data.get("yes"))))

    async def retest(request):
        await webguard.read_json(request)
        return outcome(station.retest(request.match_info["slot"]))

    def text_field(data, key):
        value = data.get(key)
        if not isinstance(value, str):
            raise web.HTTPBadRequest(text="%s missing" % key)
        return value

    async def fixture(request):
        data = await webguard.read_json(request)
        return outcome(station.bind_fixture(request.match_info["slot"], text_field(data, "fixture")))

    async def operator(request):
        data = await webguard.read_json(request)
        return outcome(station.sign_in(text_field(data, "operator")))

    async def events(request):
        ws = web.WebSocketResponse(heartbeat=10)
        await ws.prepare(request)
        queue = asyncio.Queue()
        station.listeners.add(queue)
        try:
            await ws.send_json({"state": station.state()})

            async def pump():
                while True:
                    await ws.send_json(await queue.get())

            sender = asyncio.create_task(pump())
            async for msg in ws:
                if msg.type in (WSMsgType.ERROR, WSMsgType.CLOSE):
                    break
            sender.cancel()
        finally:
            station.listeners.discard(queue)
        return ws

    async def with_reader(fn, *args):
        def work():
            conn, dialect = records.reader()
            try:
                return fn(conn, dialect, *args)
            finally:
                conn.close()

        return await asyncio.to_thread(work)

    def html(text):
        return web.Response(text=text, content_type="text/html", charset="utf-8")

    def view_of(request):
        return results.View(request.query)

    async def overview(request):
        return html(await with_reader(results.overview, view_of(request)))

    async def serial_form(request):
        s = request.query.get("s", "").strip()
        from urllib.parse import quote

        lang = "?lang=en" if request.query.get("lang") == "en" else ""
        raise web.HTTPFound(("/results/serial/" + quote(s, safe="") if s else "/results") + lang)

    async def history(request):
        return html(await with_reader(results.history, request.match_info["serial"], view_of(request)))

    async def report(request):
        text = await with_reader(results.run_report, request.match_info["run"], view_of(request))
        if text is None:
            raise web.HTTPNotFound(text="no such run")
        return html(text)

    def exporter(fn, content_type, filename):
        async def handler(request):
            headers = (
                {"Content-Disposition": "attachment; filename=" + filename}
                if (content_type == "text/csv")
                else {}
            )
            return web.Response(
                text=await with_reader(fn, view_of(request)),
                content_type=content_type,
                charset="utf-8",
                headers=headers,
            )

        return handler

    app = web.Application(middlewares=[guard.middleware()], client_max_size=webguard.MAX_BODY)
    app.add_routes(
        [
            web.get("/", index),
            web.get("/api/state", state),
            web.get("/api/events", events),
            web.post("/api/slots/{slot}/start", start),
            web.post("/api/slots/{slot}/answer", answer),
            web.post("/api/slots/{slot}/retest", retest),
            web.post("/api/slots/{slot}/fixture", fixture),
            web.post("/api/operator", operator),
            web.get("/results", overview),
            web.get("/results/serial", serial_form),
            web.get("/results/serial/{serial}", history),
            web.get("/results/run/{run}", report),
            web.get("/results/export.csv", exporter(results.export_csv, "text/csv", "t1-runs.csv")),
            web.get("/results/export.json", exporter(results.export_json, "application/json", "")),
            web.get("/results/summary.csv", exporter(results.summary_csv, "text/csv", "t1-summary.csv")),
            web.get("/results/summary.json", exporter(results.summary_json, "application/json", "")),
            web.static("/static", STATIC),
        ]
    )
    return app


async def serve(args, plan, slots):
    from aiohttp import web

    os.makedirs(args.state, exist_ok=True)
    try:
        records = recmod.open_records(args.db, args.state, args.station, log)
        # Runs a full disk kept from the last start go in first, so that the
        # close of interrupted runs sees them.
        keeper = Keeper(records, os.path.join(args.state, "spill"), log)
        spilled = keeper.replay(time.time())
        if spilled:
            log(
                "%d run(s) kept in spill files by the last start: %d saved now"
                % (spilled, spilled - keeper.pending())
            )
        closed = records.close_interrupted(time.time())
    except recmod.sqlite3.Error as e:
        print("t1station: records: %s" % recmod.error_text(e), file=sys.stderr)
        return 2
    if closed:
        log("%d run(s) left in progress by the last start marked aborted" % closed)
    await records.start()
    await keeper.start()
    console = dict(c.split("=", 1) for c in args.console)
    station = Station(
        plan,
        records,
        args.station,
        slots,
        log,
        console,
        keeper,
        state_dir=args.state,
        operators=args.operators or None,
    )
    station.start_watch()
    guard = webguard.Guard(args.name)
    app = make_app(station, records, guard)
    runner = web.AppRunner(app, access_log=None, keepalive_timeout=5)
    await runner.setup()
    host, _, port = args.listen.rpartition(":")
    host = host.strip("[]")
    site = guard.site(runner, host or "127.0.0.1", int(port))
    await site.start()
    log(
        "panel on http://%s:%s/ ; plan %s (%s); %d slot(s); records: %s"
        % (host or "127.0.0.1", port, plan.name, plan.digest, len(slots), records.describe())
    )
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    log("stopping")
    await station.stop()
    await runner.cleanup()
    await keeper.stop()
    await records.stop()
    return 0


def write_report(args):
    os.makedirs(args.report, exist_ok=True)
    records = recmod.open_records(args.db, args.state, args.station, log)
    conn, d = records.reader()
    try:
        sys.stdout.write(results.text_summary(conn, d))
        page = results.overview(conn, d, results.View({"lang": "en"}), inline_style=True)
    finally:
        conn.close()
    path = os.path.join(args.report, "results.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(page)
    print("results page: %s" % path)
    return 0


def main(argv=None):
    p = argparse.ArgumentParser(prog="t1station", description="T1 line station")
    p.add_argument("--plan", help="the test plan (TOML)")
    p.add_argument("--slot", action="append", default=[], metavar="NAME=ADDR[:PORT]")
    p.add_argument("--listen", default="127.0.0.1:8036", metavar="HOST:PORT")
    p.add_argument(
        "--name",
        action="append",
        default=[],
        metavar="HOSTNAME",
        help="a name the panel is reached by (besides the listen address); "
        "requests for any other name are refused",
    )
    p.add_argument("--db", help="records: a SQLite file or postgresql://... (default STATE/records.sqlite)")
    p.add_argument("--state", default="t1station-state", help="local state directory")
    p.add_argument("--station", default=socket.gethostname(), help="this station's name")
    p.add_argument(
        "--console",
        action="append",
        default=[],
        metavar="SLOT=FILE",
        help="the camera console of a slot, kept with its runs",
    )
    p.add_argument(
        "--operators",
        metavar="FILE",
        help="the badges that may sign in, one a line (# starts a comment); " "without it any badge",
    )
    p.add_argument("--check-plan", metavar="PLAN", help="check a plan and exit")
    p.add_argument("--report", metavar="DIR", help="print the yield and Pareto, write the page")
    args = p.parse_args(argv)

    if args.report:
        return write_report(args)
    path = args.check_plan or args.plan
    if not path:
        p.error("--plan is needed")
    try:
        plan = planmod.load(path)
    except planmod.PlanError as e:
        print("t1station: plan refused: %s" % e, file=sys.stderr)
        return 2
    if args.check_plan:
        print("plan %s (%s): %d tests" % (plan.name, plan.digest, len(plan.steps)))
        return 0
    try:
        slots = [parse_slot(s) for s in args.slot]
    except ValueError as e:
        p.error(str(e))
    if not slots:
        p.error("at least one --slot is needed")
    names = [s[0] for s in slots]
    if len(set(names)) != len(names):
        p.error("slot names must differ")
    for c in args.console:
        if "=" not in c or c.split("=", 1)[0] not in names:
            p.error("--console wants SLOT=FILE for a slot given with --slot: %r" % c)
    if args.operators:
        try:
            args.operators = read_operators(args.operators)
        except (OSError, ValueError) as e:
            print("t1station: --operators: %s" % e, file=sys.stderr)
            return 2
    try:
        return asyncio.run(serve(args, plan, slots))
    except OSError as e:
        print("t1station: %s" % e, file=sys.stderr)
        return 2


if __name__ == "__main__":
    sys.exit(main())
