"""The results page: per-serial history, yield, the Pareto of failing tests,
time per test, exports and a printable report of one unit.

Queries take a DB-API connection and its dialect, so the page reads the same
from SQLite and from PostgreSQL. Every text from the records (serials, the
camera's names and values, operator answers) is escaped on the way out.
"""

import csv
import io
import json
import math
import time
from html import escape
from urllib.parse import quote

import t1proto

STYLE = """
body{font-family:sans-serif;margin:1.5em;color:#222}
h1{font-size:1.5em} h2{font-size:1.15em;margin-top:1.6em}
table{border-collapse:collapse;margin:.4em 0} td,th{border:1px solid #bbb;padding:.2em .6em;text-align:left}
th{background:#eee} td.n{text-align:right;font-variant-numeric:tabular-nums}
.pass{color:#096;font-weight:bold} .fail{color:#c00;font-weight:bold} .aborted{color:#b60;font-weight:bold}
.bar{display:inline-block;height:.8em;background:#c44;vertical-align:middle}
nav a{margin-right:1em} pre{background:#f6f6f6;padding:.5em;white-space:pre-wrap;max-height:30em;overflow:auto}
@media print{nav,form{display:none} body{margin:0}}
"""


def e(v):
    return escape("" if v is None else str(v), quote=True)


def when(epoch):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch)) if epoch else ""


def pct(a, b):
    return "%.1f%%" % (100.0 * a / b) if b else "-"


def page(title, body):
    return ("<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>%s</title>"
            "<style>%s</style></head><body><nav><a href=\"/\">panel</a><a href=\"/results\">"
            "results</a><a href=\"/results/export.csv\">CSV</a><a href=\"/results/export.json\">"
            "JSON</a></nav>%s</body></html>" % (e(title), STYLE, body))


def q(cur, dialect, sql, args=()):
    cur.execute(dialect.sql(sql), args)
    return cur.fetchall()


def yield_rows(cur, d):
    """(day, plan, station, units, first-pass passes, final passes, runs)."""
    units = q(cur, d, """
        SELECT f.day, f.plan_name, f.station, COUNT(*),
               SUM(CASE WHEN f.status = 'pass' THEN 1 ELSE 0 END),
               SUM(CASE WHEN l.status = 'pass' THEN 1 ELSE 0 END)
        FROM runs f
        JOIN (SELECT serial, MAX(started) AS started FROM runs GROUP BY serial) m
          ON m.serial = f.serial
        JOIN runs l ON l.serial = m.serial AND l.started = m.started
        WHERE f.attempt = 1
        GROUP BY f.day, f.plan_name, f.station
        ORDER BY f.day DESC, f.plan_name, f.station""")
    runs = {(r[0], r[1], r[2]): r[3] for r in q(cur, d, """
        SELECT day, plan_name, station, COUNT(*) FROM runs GROUP BY day, plan_name, station""")}
    return [tuple(r) + (runs.get((r[0], r[1], r[2]), 0),) for r in units]


def pareto_rows(cur, d):
    """(code, test, failures) most frequent first, and the aborted runs."""
    rows = q(cur, d, """
        SELECT code, test, COUNT(*) FROM results WHERE verdict = 'fail'
        GROUP BY code, test ORDER BY COUNT(*) DESC, code""")
    aborted = q(cur, d, "SELECT COUNT(*) FROM runs WHERE status = 'aborted'")[0][0]
    return rows, aborted


def timing_rows(cur, d):
    """(code, test, count, mean seconds, p95 seconds)."""
    out = []
    # By code alone, so that the index on (code, seconds) covers the scan.
    for code, n, mean in q(cur, d, """
            SELECT code, COUNT(*), AVG(seconds) FROM results GROUP BY code ORDER BY code"""):
        # The 95th percentile by the same index: one seek per test.
        k = max(0, math.ceil(0.95 * n) - 1)
        p95 = q(cur, d, "SELECT seconds FROM results WHERE code = ? ORDER BY seconds "
                        "LIMIT 1 OFFSET %d" % k, (code,))
        out.append((code, t1proto.short_name(code), n, float(mean),
                    float(p95[0][0]) if p95 else 0.0))
    return out


def status_span(status):
    return '<span class="%s">%s</span>' % (e(status), e(status.upper()))


def serial_link(serial):
    return '<a href="/results/serial/%s">%s</a>' % (e(quote(serial, safe="")), e(serial))


def run_link(run_id, text):
    return '<a href="/results/run/%s">%s</a>' % (e(quote(run_id, safe="")), e(text))


def overview(conn, d):
    cur = conn.cursor()
    body = ["<h1>Results</h1>",
            '<form action="/results/serial" method="get">Serial: <input name="s" autofocus> '
            '<button>history</button></form>']
    rows = yield_rows(cur, d)
    body.append("<h2>Yield by day, plan and station</h2><table><tr><th>day</th><th>plan</th>"
                "<th>station</th><th>units</th><th>runs</th><th>first-pass yield</th>"
                "<th>final yield</th></tr>")
    for day, plan, station, units, first, final, runs in rows:
        body.append("<tr><td>%s</td><td>%s</td><td>%s</td><td class=n>%d</td><td class=n>%d</td>"
                    "<td class=n>%s</td><td class=n>%s</td></tr>"
                    % (e(day), e(plan), e(station), units, runs, pct(first, units),
                       pct(final, units)))
    body.append("</table>")
    fails, aborted = pareto_rows(cur, d)
    total = sum(r[2] for r in fails)
    body.append("<h2>Failing tests (Pareto)</h2><table><tr><th>code</th><th>test</th>"
                "<th>failures</th><th>share</th><th>cumulative</th><th></th></tr>")
    acc = 0
    for code, test, n in fails:
        acc += n
        body.append('<tr><td>0x%x</td><td>%s</td><td class=n>%d</td><td class=n>%s</td>'
                    '<td class=n>%s</td><td><span class="bar" style="width:%dpx"></span></td></tr>'
                    % (code, e(test), n, pct(n, total), pct(acc, total),
                       int(200 * n / max(1, fails[0][2]))))
    body.append("</table><p>Aborted runs (camera lost, no answer, station stopped): %d</p>"
                % aborted)
    body.append("<h2>Time per test</h2><table><tr><th>code</th><th>test</th><th>results</th>"
                "<th>mean s</th><th>p95 s</th></tr>")
    for code, test, n, mean, p95 in timing_rows(cur, d):
        body.append("<tr><td>0x%x</td><td>%s</td><td class=n>%d</td><td class=n>%.2f</td>"
                    "<td class=n>%.2f</td></tr>" % (code, e(test), n, mean, p95))
    body.append("</table><h2>Latest runs</h2>")
    body.append(runs_table(q(cur, d, """
        SELECT run_id, serial, station, slot, plan_name, attempt, started, ended, status, reason
        FROM runs ORDER BY started DESC LIMIT 50""")))
    return page("Results", "".join(body))


def runs_table(rows):
    out = ["<table><tr><th>serial</th><th>attempt</th><th>station</th><th>slot</th><th>plan</th>"
           "<th>started (UTC)</th><th>seconds</th><th>verdict</th><th>report</th></tr>"]
    for run_id, serial, station, slot, plan, attempt, started, ended, status, reason in rows:
        out.append("<tr><td>%s</td><td class=n>%d</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>"
                   "<td class=n>%s</td><td>%s %s</td><td>%s</td></tr>"
                   % (serial_link(serial), attempt, e(station), e(slot), e(plan), when(started),
                      "%.0f" % (ended - started) if ended else "", status_span(status),
                      e(reason), run_link(run_id, "report")))
    out.append("</table>")
    return "".join(out)


def history(conn, d, serial):
    cur = conn.cursor()
    rows = q(cur, d, """
        SELECT run_id, serial, station, slot, plan_name, attempt, started, ended, status, reason
        FROM runs WHERE serial = ? ORDER BY started""", (serial,))
    body = ["<h1>History of %s</h1>" % e(serial)]
    if not rows:
        body.append("<p>No runs of this serial.</p>")
    else:
        body.append(runs_table(rows))
        fails = q(cur, d, """
            SELECT r.attempt, t.test, t.code, t.vals, t.detail FROM results t
            JOIN runs r ON r.run_id = t.run_id
            WHERE r.serial = ? AND t.verdict = 'fail' ORDER BY r.started, t.seq""", (serial,))
        if fails:
            body.append("<h2>Failed tests</h2><table><tr><th>attempt</th><th>test</th><th>code</th>"
                        "<th>values</th><th>why</th></tr>")
            for attempt, test, code, vals, detail in fails:
                body.append("<tr><td class=n>%d</td><td>%s</td><td>0x%x</td><td>%s</td><td>%s</td>"
                            "</tr>" % (attempt, e(test), code, e(" ".join(json.loads(vals))),
                                       e(detail)))
            body.append("</table>")
    return page("History " + serial, "".join(body))


def run_report(conn, d, run_id):
    """The printable report of one run, or None."""
    cur = conn.cursor()
    rows = q(cur, d, """
        SELECT serial, station, slot, plan_name, plan_hash, attempt, started, ended, status,
               reason, console FROM runs WHERE run_id = ?""", (run_id,))
    if not rows:
        return None
    serial, station, slot, plan, digest, attempt, started, ended, status, reason, console = rows[0]
    body = ["<h1>Unit %s: %s</h1>" % (e(serial), status_span(status)),
            "<table>"]
    for k, v in (("run", run_id), ("station", station), ("slot", slot), ("plan", plan),
                 ("plan hash", digest), ("attempt", attempt), ("started (UTC)", when(started)),
                 ("ended (UTC)", when(ended)), ("reason", reason)):
        body.append("<tr><th>%s</th><td>%s</td></tr>" % (e(k), e(v)))
    body.append("</table><h2>Tests</h2><table><tr><th>#</th><th>code</th><th>test</th><th>name</th>"
                "<th>values</th><th>verdict</th><th>seconds</th><th>tries</th><th>operator</th>"
                "<th>why</th></tr>")
    for seq, code, test, name, vals, verdict, seconds, tries, answer, detail in q(cur, d, """
            SELECT seq, code, test, name, vals, verdict, seconds, tries, answer, detail
            FROM results WHERE run_id = ? ORDER BY seq""", (run_id,)):
        body.append("<tr><td class=n>%d</td><td>0x%x</td><td>%s</td><td>%s</td><td>%s</td>"
                    "<td>%s</td><td class=n>%.2f</td><td class=n>%d</td><td>%s</td><td>%s</td></tr>"
                    % (seq, code, e(test), e(name), e(" ".join(json.loads(vals))),
                       status_span(verdict), seconds, tries, e(answer), e(detail)))
    body.append("</table>")
    if console:
        body.append("<h2>Camera console</h2><pre>%s</pre>" % e(console))
    return page("Report %s" % serial, "".join(body))


EXPORT_SQL = """
    SELECT r.run_id, r.serial, r.station, r.slot, r.plan_name, r.plan_hash, r.attempt, r.started,
           r.ended, r.status, r.reason, t.seq, t.code, t.test, t.name, t.vals, t.verdict,
           t.seconds, t.tries, t.answer, t.detail
    FROM runs r LEFT JOIN results t ON t.run_id = r.run_id ORDER BY r.started, r.run_id, t.seq"""
EXPORT_HEAD = ("run_id", "serial", "station", "slot", "plan", "plan_hash", "attempt", "started",
               "ended", "status", "reason", "seq", "code", "test", "name", "values", "verdict",
               "seconds", "tries", "answer", "detail")


FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def csv_cell(v):
    """A cell a spreadsheet shows as the text it is: a text that would start
    a formula (a camera's value, a serial) gets a leading apostrophe."""
    if v is None:
        return ""
    if isinstance(v, str) and v.startswith(FORMULA_STARTS):
        return "'" + v
    return v


def export_csv(conn, d):
    out = io.StringIO()
    w = csv.writer(out)
    w.writerow(EXPORT_HEAD)
    for row in q(conn.cursor(), d, EXPORT_SQL):
        row = list(row)
        if row[15] is not None:
            row[15] = " ".join(json.loads(row[15]))
        w.writerow([csv_cell(v) for v in row])
    return out.getvalue()


def export_json(conn, d):
    runs = []
    for row in q(conn.cursor(), d, EXPORT_SQL):
        if not runs or runs[-1]["run_id"] != row[0]:
            runs.append(dict(zip(EXPORT_HEAD[:11], row[:11]), results=[]))
        if row[11] is not None:
            t = dict(zip(EXPORT_HEAD[11:], row[11:]))
            t["values"] = json.loads(t["values"])
            runs[-1]["results"].append(t)
    return json.dumps(runs, ensure_ascii=False, indent=1)


def text_summary(conn, d):
    """The yield table and the Pareto as plain text, for a terminal."""
    cur = conn.cursor()
    lines = ["%-10s %-24s %-16s %5s %5s %9s %9s" % ("day", "plan", "station", "units", "runs",
                                                   "1st-pass", "final")]
    for day, plan, station, units, first, final, runs in yield_rows(cur, d):
        lines.append("%-10s %-24s %-16s %5d %5d %9s %9s" % (day, plan[:24], station[:16], units,
                                                            runs, pct(first, units),
                                                            pct(final, units)))
    fails, aborted = pareto_rows(cur, d)
    total = sum(r[2] for r in fails)
    lines += ["", "failing tests (Pareto)", "%-8s %-18s %8s %7s %10s" % ("code", "test", "failures",
                                                                       "share", "cumulative")]
    acc = 0
    for code, test, n in fails:
        acc += n
        lines.append("0x%-6x %-18s %8d %7s %10s" % (code, test, n, pct(n, total), pct(acc, total)))
    lines.append("aborted runs: %d" % aborted)
    return "\n".join(lines) + "\n"
