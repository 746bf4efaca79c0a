"""The results pages: the test engineer's view of the records.

Yield (first-pass: units whose first run passed; final: units whose latest
finished run passed) by day, plan and station, by slot and fixture, by
operator, and per day as a trend; the Pareto of failing tests; the
distribution and process capability of every measured value against the
limits it was judged by; time per test; per-serial history; a printable
report of one run; CSV and JSON exports of the runs and of the summary.
Every view takes the same filters (date range, plan, station, slot, fixture,
operator) and is in Chinese or English.

A unit belongs where its first run was (its day, slot, fixture, operator):
a bad fixture shows as a fixture whose units fail first time more often.
Runs still in progress are left out of the yields, the run counts, the
Pareto and the measured values until they end; time per test counts every
test that has finished, in a run still going too.

Queries take a DB-API connection and its dialect, so the pages read the same
from SQLite and from PostgreSQL; filter values reach SQL as parameters only.
Every text from the records is escaped on the way out. Charts are SVG drawn
here, so the pages need nothing from elsewhere and no script.
"""

import csv
import io
import json
import math
import os
import re
import time
from html import escape
from urllib.parse import quote, urlencode

import t1proto
import words

HERE = os.path.dirname(os.path.abspath(__file__))
STYLE_PATH = os.path.join(HERE, "static", "results.css")

TEXT = {
    "zh": {
        "lang": "English",
        "panel": "操作面板",
        "results": "测试记录",
        "title": "测试记录",
        "serial": "序列号",
        "history": "历史",
        "filters": "筛选",
        "from": "起始日期",
        "to": "截止日期",
        "plan": "测试方案",
        "station": "工位",
        "slot": "槽位",
        "fixture": "治具",
        "operator": "操作员",
        "any": "全部",
        "apply": "筛选",
        "clear": "清除",
        "bad_date": "日期格式应为 YYYY-MM-DD，已忽略：%s",
        "yield_day": "按日期、方案、工位的良率",
        "day": "日期",
        "units": "产品数",
        "runs": "测试次数",
        "first": "一次良率",
        "final": "最终良率",
        "trend": "每日良率趋势",
        "yield_fixture": "按槽位和治具的良率",
        "yield_operator": "按操作员的良率",
        "pareto": "不合格测试项（帕累托）",
        "code": "代码",
        "test": "测试项",
        "failures": "不合格次数",
        "share": "占比",
        "cumulative": "累计",
        "aborted": "中止的测试（相机断开、无应答、工位停止）：%d",
        "values": "测量值分布与过程能力",
        "n": "数量",
        "mean": "平均",
        "sd": "标准差",
        "min": "最小",
        "max": "最大",
        "lsl": "下限",
        "usl": "上限",
        "cp": "Cp",
        "cpk": "Cpk",
        "timing": "每项测试用时",
        "results_n": "结果数",
        "mean_s": "平均秒",
        "p95_s": "95% 秒",
        "latest": "最近的测试",
        "attempt": "次数",
        "started": "开始 (UTC)",
        "seconds": "秒",
        "verdict": "结论",
        "report": "报告",
        "none": "无记录",
        "history_of": "%s 的历史",
        "no_runs": "这个序列号没有测试记录。",
        "failed_tests": "不合格测试项",
        "why": "原因",
        "unit": "产品 %s：",
        "run": "测试编号",
        "plan_hash": "方案摘要",
        "ended": "结束 (UTC)",
        "reason": "原因",
        "retest_of": "重测自",
        "tests": "测试项",
        "name": "名称",
        "value": "值",
        "limits": "限值",
        "tries": "尝试",
        "answer": "操作员确认",
        "console": "相机控制台",
        "export": "导出",
        "summary": "汇总",
        "pass": "合格",
        "fail": "不合格",
        "aborted_s": "中止",
        "running": "测试中",
        "info": "信息",
        "fp_line": "一次良率",
        "final_line": "最终良率",
        "no_units": "筛选范围内没有已结束的产品。",
        "all_fixtures": "（未绑定）",
    },
    "en": {
        "lang": "中文",
        "panel": "panel",
        "results": "results",
        "title": "Results",
        "serial": "Serial",
        "history": "history",
        "filters": "Filters",
        "from": "from",
        "to": "to",
        "plan": "plan",
        "station": "station",
        "slot": "slot",
        "fixture": "fixture",
        "operator": "operator",
        "any": "any",
        "apply": "filter",
        "clear": "clear",
        "bad_date": "a date is YYYY-MM-DD; ignored: %s",
        "yield_day": "Yield by day, plan and station",
        "day": "day",
        "units": "units",
        "runs": "runs",
        "first": "first-pass yield",
        "final": "final yield",
        "trend": "Yield per day",
        "yield_fixture": "Yield by slot and fixture",
        "yield_operator": "Yield by operator",
        "pareto": "Failing tests (Pareto)",
        "code": "code",
        "test": "test",
        "failures": "failures",
        "share": "share",
        "cumulative": "cumulative",
        "aborted": "Aborted runs (camera lost, no answer, station stopped): %d",
        "values": "Measured values and process capability",
        "n": "n",
        "mean": "mean",
        "sd": "std dev",
        "min": "min",
        "max": "max",
        "lsl": "LSL",
        "usl": "USL",
        "cp": "Cp",
        "cpk": "Cpk",
        "timing": "Time per test",
        "results_n": "results",
        "mean_s": "mean s",
        "p95_s": "p95 s",
        "latest": "Latest runs",
        "attempt": "attempt",
        "started": "started (UTC)",
        "seconds": "seconds",
        "verdict": "verdict",
        "report": "report",
        "none": "no records",
        "history_of": "History of %s",
        "no_runs": "No runs of this serial.",
        "failed_tests": "Failed tests",
        "why": "why",
        "unit": "Unit %s: ",
        "run": "run",
        "plan_hash": "plan hash",
        "ended": "ended (UTC)",
        "reason": "reason",
        "retest_of": "retest of",
        "tests": "Tests",
        "name": "name",
        "value": "values",
        "limits": "limits",
        "tries": "tries",
        "answer": "operator",
        "console": "Camera console",
        "export": "export",
        "summary": "summary",
        "pass": "PASS",
        "fail": "FAIL",
        "aborted_s": "ABORTED",
        "running": "RUNNING",
        "info": "INFO",
        "fp_line": "first-pass",
        "final_line": "final",
        "no_units": "No finished units within these filters.",
        "all_fixtures": "(none)",
    },
}


def why_words(text, lang):
    return words.zh(text) if lang == "zh" else text


def e(v):
    return escape("" if v is None else str(v), quote=True)


def when(epoch):
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch)) if epoch else ""


def pct(a, b):
    return "%.1f%%" % (100.0 * a / b) if b else "-"


def num(v):
    return "" if v is None else "%g" % v


# ---- filters

FILTERS = ("from", "to", "plan", "station", "slot", "fixture", "operator")
FILTER_COLUMNS = {
    "plan": "plan_name",
    "station": "station",
    "slot": "slot",
    "fixture": "fixture",
    "operator": "operator",
}
DAY = re.compile(r"^\d{4}-\d{2}-\d{2}$")


class View:
    """What a page shows: its filters and its language, read from a query."""

    def __init__(self, query=None):
        query = query or {}
        self.lang = "en" if query.get("lang") == "en" else "zh"
        self.t = TEXT[self.lang]
        self.filters, self.bad = {}, []
        self.all_runs = False  # the filters leave every run in: figures take the quick way
        for key in FILTERS:
            value = (query.get(key) or "").strip()[:100]
            if not value:
                continue
            if key in ("from", "to") and not DAY.match(value):
                self.bad.append(value)
                continue
            self.filters[key] = value

    @property
    def narrow(self):
        """Whether the filters leave some runs out."""
        return bool(self.filters) and not self.all_runs

    def settle(self, cur, d):
        """Finds out whether the filters leave any run out (one plan on a
        line of one plan, a date range over every day): if not, the figures
        are read the way they are without filters, from indexes alone."""
        if self.filters:
            self.all_runs = False
            where, args = self.where("r")
            some = q(cur, d, "SELECT COUNT(*) FROM runs r WHERE 1 = 1" + where, args)[0][0]
            self.all_runs = some == q(cur, d, "SELECT COUNT(*) FROM runs")[0][0]
        return self

    def where(self, alias):
        """(" AND ..." on the runs table ALIAS, its parameters)."""
        sql, args = [], []
        if not self.narrow:
            return "", args
        for key, value in self.filters.items():
            if key == "from":
                sql.append("%s.day >= ?" % alias)
            elif key == "to":
                sql.append("%s.day <= ?" % alias)
            else:
                sql.append("%s.%s = ?" % (alias, FILTER_COLUMNS[key]))
            args.append(value)
        return "".join(" AND " + s for s in sql), args

    def query(self, **more):
        """This view's query string, with MORE changed."""
        q = dict(self.filters, lang=self.lang)
        q.update(more)
        return urlencode({k: v for k, v in q.items() if v})

    def href(self, path, **more):
        return "%s?%s" % (path, self.query(**more))


def q(cur, dialect, sql, args=()):
    cur.execute(dialect.sql(sql), args)
    return cur.fetchall()


# ---- figures


def unit_rows(cur, d, view):
    """One row per finished unit whose first run is within the filters:
    (day, plan, station, slot, fixture, operator, first status, final status)."""
    if view.narrow:
        where, args = view.where("f")
        return q(
            cur,
            d,
            """
            SELECT f.day, f.plan_name, f.station, f.slot, f.fixture, f.operator, f.status, l.status
            FROM runs f
            JOIN (SELECT serial, MAX(started) AS started FROM runs WHERE status <> 'running'
                  GROUP BY serial) m ON m.serial = f.serial
            JOIN runs l ON l.serial = m.serial AND l.started = m.started
            WHERE f.attempt = 1 AND f.status <> 'running'"""
            + where,
            args,
        )
    # All of them: one pass over the runs in the order of the serial index.
    units, serial, first, last = [], None, None, None
    for r in q(
        cur,
        d,
        """
            SELECT serial, attempt, day, plan_name, station, slot, fixture, operator, status
            FROM runs WHERE status <> 'running' ORDER BY serial, started""",
    ):
        if r[0] != serial:
            if first:
                units.append(first[2:] + (last[8],))
            serial, first = r[0], r if r[1] == 1 else None
        last = r
    if first:
        units.append(first[2:] + (last[8],))
    return units


GROUP_COLUMNS = ("day", "plan_name", "station", "slot", "fixture", "operator")


def run_groups(cur, d, view):
    """Finished runs within the filters, counted by day, plan, station, slot,
    fixture and operator: every count of runs the pages show, in one pass."""
    where, args = view.where("r")
    cols = ", ".join("r." + c for c in GROUP_COLUMNS)
    return q(
        cur,
        d,
        "SELECT %s, COUNT(*) FROM runs r WHERE r.status <> 'running'%s GROUP BY %s" % (cols, where, cols),
        args,
    )


def run_counts(groups, columns):
    """{(COLUMNS values): runs} from run_groups' rows."""
    at = [GROUP_COLUMNS.index(c) for c in columns]
    out = {}
    for g in groups:
        k = tuple(g[i] for i in at)
        out[k] = out.get(k, 0) + g[-1]
    return out


def group_yield(units, key):
    """{key: [units, first passes, final passes]} ordered by key."""
    out = {}
    for u in units:
        g = out.setdefault(key(u), [0, 0, 0])
        g[0] += 1
        g[1] += u[6] == "pass"
        g[2] += u[7] == "pass"
    return dict(sorted(out.items()))


def yield_rows(cur, d, view=None):
    """(day, plan, station, units, first-pass passes, final passes, runs), newest day first."""
    view = view or View()
    groups = group_yield(unit_rows(cur, d, view), lambda u: (u[0], u[1], u[2]))
    runs = run_counts(run_groups(cur, d, view), ("day", "plan_name", "station"))
    rows = [k + tuple(v) + (runs.get(k, 0),) for k, v in groups.items()]
    rows.sort(key=lambda r: (r[1], r[2]))
    rows.sort(key=lambda r: r[0], reverse=True)
    return rows


def less_running(cur, d, view, alone, joined, running, keys):
    """Rows of counts (KEYS columns, then a count). Without filters: ALONE,
    the count over all records (an index alone), less RUNNING, that of the
    few runs in progress. With filters: JOINED to the chosen finished runs."""
    if view.narrow:
        where, args = view.where("r")
        return q(cur, d, joined % (" AND r.status <> 'running'" + where), args)
    counts = {}
    for row in q(cur, d, alone):
        counts[tuple(row[:keys])] = row[keys]
    for row in q(cur, d, running):
        counts[tuple(row[:keys])] -= row[keys]
    return [k + (n,) for k, n in counts.items() if n > 0]


def pareto_rows(cur, d, view=None):
    """(code, test, failures) most frequent first, and the aborted runs."""
    view = view or View()
    rows = less_running(
        cur,
        d,
        view,
        "SELECT code, test, COUNT(*) FROM results WHERE verdict = 'fail' GROUP BY code, test",
        """SELECT t.code, t.test, COUNT(*) FROM runs r CROSS JOIN results t
        WHERE t.run_id = r.run_id AND t.verdict = 'fail'%s GROUP BY t.code, t.test""",
        """SELECT t.code, t.test, COUNT(*) FROM runs r JOIN results t ON t.run_id = r.run_id
        WHERE r.status = 'running' AND t.verdict = 'fail' GROUP BY t.code, t.test""",
        2,
    )
    rows.sort(key=lambda r: (-r[2], r[0]))
    where, args = view.where("r")
    aborted = q(cur, d, "SELECT COUNT(*) FROM runs r WHERE r.status = 'aborted'" + where, args)[0][0]
    return rows, aborted


def timing_rows(cur, d, view=None):
    """(code, test, count, mean seconds, p95 seconds)."""
    view = view or View()
    out = []
    if view.narrow:
        # The chosen runs first, then their test rows.
        where, args = view.where("r")
        by_code = {}
        for code, seconds in q(
            cur,
            d,
            """
                SELECT t.code, t.seconds FROM runs r CROSS JOIN results t
                WHERE t.run_id = r.run_id"""
            + where,
            args,
        ):
            by_code.setdefault(code, []).append(float(seconds))
        for code in sorted(by_code):
            v = sorted(by_code[code])
            out.append(
                (
                    code,
                    t1proto.short_name(code),
                    len(v),
                    sum(v) / len(v),
                    v[max(0, math.ceil(0.95 * len(v)) - 1)],
                )
            )
        return out
    # By code alone, so that the index on (code, seconds) covers the scan.
    for code, n, mean in q(
        cur,
        d,
        """
            SELECT code, COUNT(*), AVG(seconds) FROM results GROUP BY code ORDER BY code""",
    ):
        # The 95th percentile by the same index: one seek per test.
        k = max(0, math.ceil(0.95 * n) - 1)
        p95 = q(
            cur,
            d,
            "SELECT seconds FROM results WHERE code = ? ORDER BY seconds " "LIMIT 1 OFFSET %d" % k,
            (code,),
        )
        out.append((code, t1proto.short_name(code), n, float(mean), float(p95[0][0]) if p95 else 0.0))
    return out


def capability_rows(cur, d, view):
    """Per measured test and the limits it was judged by: (code, test, low,
    high, [(value, count)] by value), from finished runs."""
    rows = less_running(
        cur,
        d,
        view,
        """SELECT code, low, high, value, COUNT(*) FROM results WHERE value IS NOT NULL
        GROUP BY code, low, high, value""",
        """SELECT t.code, t.low, t.high, t.value, COUNT(*) FROM runs r CROSS JOIN results t
        WHERE t.run_id = r.run_id AND t.value IS NOT NULL%s
        GROUP BY t.code, t.low, t.high, t.value""",
        """SELECT t.code, t.low, t.high, t.value, COUNT(*) FROM runs r
        JOIN results t ON t.run_id = r.run_id WHERE r.status = 'running' AND t.value IS NOT NULL
        GROUP BY t.code, t.low, t.high, t.value""",
        4,
    )
    groups = {}
    for code, low, high, value, n in rows:
        groups.setdefault((code, low, high), []).append((float(value), n))

    def order(key):
        code, low, high = key
        return (code, -math.inf if low is None else low, math.inf if high is None else high)

    return [
        (code, t1proto.short_name(code), low, high, sorted(groups[(code, low, high)]))
        for code, low, high in sorted(groups, key=order)
    ]


def capability(values, low, high):
    """{n, mean, sd, min, max, cp, cpk} of VALUES, [(value, count)] by value;
    cp/cpk None where they mean nothing (no limit, one value, no spread)."""
    n = sum(c for _, c in values)
    mean = sum(v * c for v, c in values) / n
    sd = math.sqrt(sum(c * (v - mean) ** 2 for v, c in values) / (n - 1)) if n > 1 else 0.0
    cp = cpk = None
    if sd > 0:
        sides = []
        if high is not None:
            sides.append((high - mean) / (3 * sd))
        if low is not None:
            sides.append((mean - low) / (3 * sd))
        cpk = min(sides) if sides else None
        if low is not None and high is not None:
            cp = (high - low) / (6 * sd)
    return {"n": n, "mean": mean, "sd": sd, "min": values[0][0], "max": values[-1][0], "cp": cp, "cpk": cpk}


def summary(cur, d, view):
    """Everything the overview shows, as data (the summary exports)."""
    view.settle(cur, d)
    units = unit_rows(cur, d, view)
    groups = run_groups(cur, d, view)

    def rows(key, names, runs):
        out = []
        for k, (n, first, final) in group_yield(units, key).items():
            row = dict(
                zip(names, k),
                units=n,
                first_pass=first,
                final=final,
                first_pass_yield=first / n,
                final_yield=final / n,
            )
            if runs is not None:
                row["runs"] = runs.get(k, 0)
            out.append(row)
        return out

    fails, aborted = pareto_rows(cur, d, view)
    return {
        "filters": view.filters,
        "by_day": rows(
            lambda u: (u[0], u[1], u[2]),
            ("day", "plan", "station"),
            run_counts(groups, ("day", "plan_name", "station")),
        ),
        "trend": rows(lambda u: (u[0],), ("day",), None),
        "by_fixture": rows(
            lambda u: (u[3], u[4]), ("slot", "fixture"), run_counts(groups, ("slot", "fixture"))
        ),
        "by_operator": rows(lambda u: (u[5],), ("operator",), run_counts(groups, ("operator",))),
        "pareto": [{"code": c, "test": t, "failures": n} for c, t, n in fails],
        "aborted": aborted,
        "capability": [
            dict(
                code=c, test=t, low=lo, high=hi, **capability(v, lo, hi), histogram=histogram_bins(v, lo, hi)
            )
            for c, t, lo, hi, v in capability_rows(cur, d, view)
        ],
    }


def histogram_bins(values, low, high, most=30):
    """[(from, to, count)] over VALUES ([(value, count)] by value) and the
    limits; whole numbers (the camera's values are) get one bin each while
    there are few."""
    lo = min([values[0][0]] + [x for x in (low,) if x is not None])
    hi = max([values[-1][0]] + [x for x in (high,) if x is not None])
    whole = all(float(v).is_integer() for v, _ in values)
    if whole:
        lo, hi = math.floor(lo), math.floor(hi) + 1
        width = max(1, math.ceil((hi - lo) / most))
    else:
        if hi == lo:
            lo, hi = lo - 0.5, hi + 0.5
        width = (hi - lo) / min(most, max(5, int(math.sqrt(sum(c for _, c in values)))))
    count = max(1, math.ceil((hi - lo) / width - 1e-9))
    bins = [0] * count
    for v, c in values:
        bins[min(count - 1, int((v - lo) // width))] += c
    return [(lo + i * width, lo + (i + 1) * width, n) for i, n in enumerate(bins)]


# ---- SVG, drawn here


def svg_trend(points, t, width=720, height=230):
    """Per-day first-pass and final yield: POINTS is [(day, units, first, final)]."""
    left, right, top, bottom = 44, 30, 14, 40
    w, h = width - left - right, height - top - bottom
    n = len(points)

    def x(i):
        return left + (w * i / (n - 1) if n > 1 else w / 2)

    def y(share):
        return top + h * (1 - share)

    out = [
        '<svg class="chart" role="img" viewBox="0 0 %d %d" width="%d" height="%d" '
        'xmlns="http://www.w3.org/2000/svg">' % (width, height, width, height)
    ]
    for share in (0, 0.25, 0.5, 0.75, 1):
        out.append(
            '<line x1="%d" x2="%d" y1="%.1f" y2="%.1f" stroke="#ddd"/>'
            '<text x="%d" y="%.1f" font-size="11" text-anchor="end" fill="#555">%d%%'
            "</text>" % (left, left + w, y(share), y(share), left - 4, y(share) + 4, share * 100)
        )
    step = max(1, math.ceil(n / 8))
    for i, p in enumerate(points):
        if i % step == 0 or i == n - 1:
            out.append(
                '<text x="%.1f" y="%d" font-size="11" text-anchor="middle" fill="#555">'
                "%s</text>" % (x(i), top + h + 16, e(p[0][5:] if n > 1 else p[0]))
            )
    for k, colour, label in ((2, "#1565c0", t["fp_line"]), (3, "#2e7d32", t["final_line"])):
        coords = " ".join("%.1f,%.1f" % (x(i), y(p[k] / p[1])) for i, p in enumerate(points))
        out.append(
            '<polyline class="line-%d" fill="none" stroke="%s" stroke-width="2" '
            'points="%s"/>' % (k, colour, coords)
        )
        for i, p in enumerate(points):
            out.append(
                '<circle cx="%.1f" cy="%.1f" r="3" fill="%s"><title>%s %s: %s (%d/%d)'
                "</title></circle>"
                % (x(i), y(p[k] / p[1]), colour, e(p[0]), e(label), pct(p[k], p[1]), p[k], p[1])
            )
    lx = left
    for colour, label in (("#1565c0", t["fp_line"]), ("#2e7d32", t["final_line"])):
        out.append(
            '<rect x="%d" y="%d" width="12" height="4" fill="%s"/><text x="%d" y="%d" '
            'font-size="12" fill="#333">%s</text>' % (lx, height - 10, colour, lx + 16, height - 5, e(label))
        )
        lx += 130
    out.append("</svg>")
    return "".join(out)


def svg_histogram(bins, low, high, mean, t, width=360, height=150):
    left, right, top, bottom = 30, 8, 16, 22
    w, h = width - left - right, height - top - bottom
    lo, hi = bins[0][0], bins[-1][1]
    tallest = max(n for _, _, n in bins) or 1

    def x(v):
        return left + w * (v - lo) / (hi - lo)

    out = [
        '<svg class="hist" role="img" viewBox="0 0 %d %d" width="%d" height="%d" '
        'xmlns="http://www.w3.org/2000/svg">' % (width, height, width, height),
        '<line x1="%d" x2="%d" y1="%d" y2="%d" stroke="#999"/>' % (left, left + w, top + h, top + h),
        '<text x="%d" y="%d" font-size="10" text-anchor="end" fill="#555">%d</text>'
        % (left - 3, top + 8, tallest),
    ]
    for a, b, n in bins:
        bh = h * n / tallest
        inside = (low is None or a >= low) and (high is None or b <= high + (b - a))
        out.append(
            '<rect x="%.1f" y="%.1f" width="%.1f" height="%.1f" fill="%s"><title>%s..%s:'
            " %d</title></rect>"
            % (
                x(a) + 0.5,
                top + h - bh,
                max(0.5, x(b) - x(a) - 1),
                bh,
                "#5c8fd6" if inside else "#d65c5c",
                num(a),
                num(b),
                n,
            )
        )
    for v in (lo, hi):
        out.append(
            '<text x="%.1f" y="%d" font-size="10" text-anchor="middle" fill="#555">%s'
            "</text>" % (x(v), height - 6, num(v))
        )
    for v, label, colour in ((low, t["lsl"], "#c00"), (high, t["usl"], "#c00"), (mean, t["mean"], "#222")):
        if v is None:
            continue
        out.append(
            '<line class="limit" x1="%.1f" x2="%.1f" y1="%d" y2="%d" stroke="%s" '
            'stroke-dasharray="4 3"/><text x="%.1f" y="%d" font-size="10" '
            'text-anchor="middle" fill="%s">%s %s</text>'
            % (x(v), x(v), top, top + h, colour, x(v), top - 4, colour, e(label), "%.4g" % v)
        )
    out.append("</svg>")
    return "".join(out)


def svg_bar(n, most, width=200):
    return (
        '<svg width="%d" height="10" xmlns="http://www.w3.org/2000/svg"><rect width="%d" '
        'height="10" fill="#c44"/></svg>' % (width, int(width * n / max(1, most)))
    )


# ---- pages


def page(view, title, body, inline_style=False):
    t = view.t
    if inline_style:  # a page written to a file, opened without the station
        with open(STYLE_PATH, encoding="utf-8") as f:
            style = "<style>%s</style>" % f.read()
    else:
        style = '<link rel="stylesheet" href="/static/results.css">'
    other = "en" if view.lang == "zh" else "zh"
    nav = (
        '<nav><a href="/">%s</a><a href="%s">%s</a><a href="%s">CSV</a><a href="%s">JSON</a>'
        '<a href="%s">%s CSV</a><a href="%s">%s JSON</a><a class="lang" href="?%s">%s</a>'
        "</nav>"
        % (
            e(t["panel"]),
            e(view.href("/results")),
            e(t["results"]),
            e(view.href("/results/export.csv")),
            e(view.href("/results/export.json")),
            e(view.href("/results/summary.csv")),
            e(t["summary"]),
            e(view.href("/results/summary.json")),
            e(t["summary"]),
            e(view.query(lang=other)),
            e(t["lang"]),
        )
    )
    return (
        '<!DOCTYPE html><html lang="%s"><head><meta charset="utf-8"><title>%s</title>%s'
        "</head><body>%s%s</body></html>" % (view.lang, e(title), style, nav, body)
    )


def status_span(status, t):
    label = t.get("aborted_s" if status == "aborted" else status, status.upper())
    return '<span class="%s">%s</span>' % (e(status), e(label))


def serial_link(serial, view):
    return '<a href="%s">%s</a>' % (e(view.href("/results/serial/" + quote(serial, safe=""))), e(serial))


def run_link(run_id, text, view):
    return '<a href="%s">%s</a>' % (e(view.href("/results/run/" + quote(run_id, safe=""))), e(text))


def filter_form(cur, d, view, groups):
    t = view.t
    out = [
        '<form class="filters" action="/results" method="get"><input type="hidden" '
        'name="lang" value="%s">' % e(view.lang)
    ]
    for key in ("from", "to"):
        out.append(
            '<label>%s <input type="date" name="%s" value="%s"></label>'
            % (e(t[key]), key, e(view.filters.get(key, "")))
        )
    # Every name the records know, not only those within the filters.
    columns = list(FILTER_COLUMNS.values())
    if groups is None:
        groups = q(cur, d, "SELECT DISTINCT %s FROM runs" % ", ".join(columns))
        at = range(len(columns))
    else:
        at = [GROUP_COLUMNS.index(c) for c in columns]
    for i, key in zip(at, FILTER_COLUMNS):
        values = sorted({r[i] for r in groups})
        chosen = view.filters.get(key)
        if chosen is not None and chosen not in values:
            values.append(chosen)
        opts = ['<option value="">%s</option>' % e(t["any"])]
        for v in values:
            if v == "" and key == "fixture":
                continue
            selected = " selected" if v == chosen else ""
            opts.append('<option value="%s"%s>%s</option>' % (e(v), selected, e(v or "-")))
        out.append('<label>%s <select name="%s">%s</select></label>' % (e(t[key]), key, "".join(opts)))
    out.append(
        '<button>%s</button> <a href="%s">%s</a></form>'
        % (e(t["apply"]), e("/results?lang=" + view.lang), e(t["clear"]))
    )
    if view.bad:
        out.append('<p class="warn">%s</p>' % e(t["bad_date"] % ", ".join(view.bad)))
    return "".join(out)


def yield_table(head, rows, t):
    """ROWS: (cells..., units, first, final[, runs])."""
    out = [
        "<table><tr>%s<th>%s</th><th>%s</th><th>%s</th></tr>"
        % ("".join("<th>%s</th>" % e(h) for h in head), e(t["units"]), e(t["first"]), e(t["final"]))
    ]
    for row in rows:
        cells, (units, first, final) = row[:-3], row[-3:]
        out.append(
            "<tr>%s<td class=n>%d</td><td class=n>%s</td><td class=n>%s</td></tr>"
            % (
                "".join("<td%s>%s</td>" % (" class=n" if isinstance(c, int) else "", e(c)) for c in cells),
                units,
                pct(first, units),
                pct(final, units),
            )
        )
    out.append("</table>")
    return "".join(out)


def overview(conn, d, view=None, inline_style=False):
    view = view or View()
    t = view.t
    cur = conn.cursor()
    body = [
        "<h1>%s</h1>" % e(t["title"]),
        '<form action="/results/serial" method="get">%s: <input name="s" autofocus>'
        '<input type="hidden" name="lang" value="%s"> <button>%s</button></form>'
        % (e(t["serial"]), e(view.lang), e(t["history"])),
        None,
    ]
    view.settle(cur, d)
    units = unit_rows(cur, d, view)
    groups = run_groups(cur, d, view)
    body[2] = filter_form(cur, d, view, None if view.narrow else groups)
    if not units:
        body.append('<p class="warn">%s</p>' % e(t["no_units"]))

    by_day = group_yield(units, lambda u: (u[0], u[1], u[2]))
    runs = run_counts(groups, ("day", "plan_name", "station"))
    rows = sorted(
        ((k[0], k[1], k[2], runs.get(k, 0)) + tuple(v) for k, v in by_day.items()),
        key=lambda r: r[0],
        reverse=True,
    )
    body.append('<h2 id="yield-day">%s</h2>' % e(t["yield_day"]))
    body.append(yield_table((t["day"], t["plan"], t["station"], t["runs"]), rows, t))

    trend = [(k[0],) + tuple(v) for k, v in group_yield(units, lambda u: (u[0],)).items()]
    if trend:
        body.append('<h2 id="trend">%s</h2>%s' % (e(t["trend"]), svg_trend(trend, t)))

    runs = run_counts(groups, ("slot", "fixture"))
    rows = [
        (k[0], k[1] or t["all_fixtures"], runs.get(k, 0)) + tuple(v)
        for k, v in group_yield(units, lambda u: (u[3], u[4])).items()
    ]
    body.append('<h2 id="yield-fixture">%s</h2>' % e(t["yield_fixture"]))
    body.append(yield_table((t["slot"], t["fixture"], t["runs"]), rows, t))

    runs = run_counts(groups, ("operator",))
    rows = [
        (k[0] or "-", runs.get(k, 0)) + tuple(v) for k, v in group_yield(units, lambda u: (u[5],)).items()
    ]
    body.append('<h2 id="yield-operator">%s</h2>' % e(t["yield_operator"]))
    body.append(yield_table((t["operator"], t["runs"]), rows, t))

    fails, aborted = pareto_rows(cur, d, view)
    total = sum(r[2] for r in fails)
    body.append(
        '<h2 id="pareto">%s</h2><table><tr><th>%s</th><th>%s</th><th>%s</th><th>%s</th>'
        "<th>%s</th><th></th></tr>"
        % (e(t["pareto"]), e(t["code"]), e(t["test"]), e(t["failures"]), e(t["share"]), e(t["cumulative"]))
    )
    acc = 0
    for code, test, n in fails:
        acc += n
        body.append(
            "<tr><td>0x%x</td><td>%s</td><td class=n>%d</td><td class=n>%s</td>"
            "<td class=n>%s</td><td>%s</td></tr>"
            % (code, e(test), n, pct(n, total), pct(acc, total), svg_bar(n, fails[0][2]))
        )
    body.append("</table><p>%s</p>" % e(t["aborted"] % aborted))

    caps = capability_rows(cur, d, view)
    if caps:
        body.append('<h2 id="values">%s</h2><div class="caps">' % e(t["values"]))
        for code, test, low, high, values in caps:
            c = capability(values, low, high)
            body.append(
                '<div class="cap"><h3>%s (0x%x)</h3><table><tr><th>%s</th><th>%s</th><th>%s</th>'
                "<th>%s</th><th>%s</th><th>%s</th><th>%s</th><th>%s</th><th>%s</th></tr>"
                "<tr><td class=n>%d</td><td class=n>%.2f</td><td class=n>%.2f</td>"
                "<td class=n>%s</td><td class=n>%s</td><td class=n>%s</td><td class=n>%s</td>"
                '<td class=n>%s</td><td class="n cpk">%s</td></tr></table>%s</div>'
                % (
                    e(test),
                    code,
                    e(t["n"]),
                    e(t["mean"]),
                    e(t["sd"]),
                    e(t["min"]),
                    e(t["max"]),
                    e(t["lsl"]),
                    e(t["usl"]),
                    e(t["cp"]),
                    e(t["cpk"]),
                    c["n"],
                    c["mean"],
                    c["sd"],
                    num(c["min"]),
                    num(c["max"]),
                    num(low) or "-",
                    num(high) or "-",
                    "%.2f" % c["cp"] if c["cp"] is not None else "-",
                    "%.2f" % c["cpk"] if c["cpk"] is not None else "-",
                    svg_histogram(histogram_bins(values, low, high), low, high, c["mean"], t),
                )
            )
        body.append("</div>")

    body.append(
        '<h2 id="timing">%s</h2><table><tr><th>%s</th><th>%s</th><th>%s</th><th>%s</th>'
        "<th>%s</th></tr>"
        % (e(t["timing"]), e(t["code"]), e(t["test"]), e(t["results_n"]), e(t["mean_s"]), e(t["p95_s"]))
    )
    for code, test, n, mean, p95 in timing_rows(cur, d, view):
        body.append(
            "<tr><td>0x%x</td><td>%s</td><td class=n>%d</td><td class=n>%.2f</td>"
            "<td class=n>%.2f</td></tr>" % (code, e(test), n, mean, p95)
        )
    where, args = view.where("r")
    body.append('</table><h2 id="latest">%s</h2>' % e(t["latest"]))
    body.append(
        runs_table(
            q(cur, d, RUN_SELECT + " WHERE 1 = 1" + where + " ORDER BY r.started DESC LIMIT 50", args), view
        )
    )
    return page(view, t["title"], "".join(body), inline_style)


RUN_SELECT = """SELECT r.run_id, r.serial, r.station, r.slot, r.fixture, r.operator, r.plan_name,
    r.attempt, r.started, r.ended, r.status, r.reason FROM runs r"""


def runs_table(rows, view):
    t = view.t
    out = [
        "<table><tr>%s</tr>"
        % "".join(
            "<th>%s</th>" % e(t[k])
            for k in (
                "serial",
                "attempt",
                "station",
                "slot",
                "fixture",
                "operator",
                "plan",
                "started",
                "seconds",
                "verdict",
                "report",
            )
        )
    ]
    for (
        run_id,
        serial,
        station,
        slot,
        fixture,
        operator,
        plan,
        attempt,
        started,
        ended,
        status,
        reason,
    ) in rows:
        out.append(
            "<tr><td>%s</td><td class=n>%d</td><td>%s</td><td>%s</td><td>%s</td><td>%s</td>"
            "<td>%s</td><td>%s</td><td class=n>%s</td><td>%s %s</td><td>%s</td></tr>"
            % (
                serial_link(serial, view),
                attempt,
                e(station),
                e(slot),
                e(fixture),
                e(operator),
                e(plan),
                when(started),
                "%.0f" % (ended - started) if ended else "",
                status_span(status, t),
                e(why_words(reason, view.lang)),
                run_link(run_id, t["report"], view),
            )
        )
    out.append("</table>")
    return "".join(out)


def history(conn, d, serial, view=None):
    view = view or View()
    t = view.t
    cur = conn.cursor()
    rows = q(cur, d, RUN_SELECT + " WHERE r.serial = ? ORDER BY r.started", (serial,))
    body = ["<h1>%s</h1>" % e(t["history_of"] % serial)]
    if not rows:
        body.append("<p>%s</p>" % e(t["no_runs"]))
    else:
        body.append(runs_table(rows, view))
        fails = q(
            cur,
            d,
            """
            SELECT r.attempt, t.test, t.code, t.vals, t.detail FROM results t
            JOIN runs r ON r.run_id = t.run_id
            WHERE r.serial = ? AND t.verdict = 'fail' ORDER BY r.started, t.seq""",
            (serial,),
        )
        if fails:
            body.append(
                "<h2>%s</h2><table><tr><th>%s</th><th>%s</th><th>%s</th><th>%s</th>"
                "<th>%s</th></tr>"
                % (
                    e(t["failed_tests"]),
                    e(t["attempt"]),
                    e(t["test"]),
                    e(t["code"]),
                    e(t["value"]),
                    e(t["why"]),
                )
            )
            for attempt, test, code, vals, detail in fails:
                body.append(
                    "<tr><td class=n>%d</td><td>%s</td><td>0x%x</td><td>%s</td><td>%s</td>"
                    "</tr>"
                    % (attempt, e(test), code, e(" ".join(json.loads(vals))), e(why_words(detail, view.lang)))
                )
            body.append("</table>")
    return page(view, t["history_of"] % serial, "".join(body))


def limits_text(low, high, expect):
    if expect:
        return "= " + expect
    if low is not None and low == high:
        return "= %g" % low
    if low is not None and high is not None:
        return "%g..%g" % (low, high)
    if low is not None:
        return "≥ %g" % low
    if high is not None:
        return "≤ %g" % high
    return ""


def run_report(conn, d, run_id, view=None):
    """The printable report of one run, or None."""
    view = view or View()
    t = view.t
    cur = conn.cursor()
    rows = q(
        cur,
        d,
        """
        SELECT serial, station, slot, fixture, operator, plan_name, plan_hash, attempt, retest_of,
               started, ended, status, reason, console FROM runs WHERE run_id = ?""",
        (run_id,),
    )
    if not rows:
        return None
    (
        serial,
        station,
        slot,
        fixture,
        operator,
        plan,
        digest,
        attempt,
        retest_of,
        started,
        ended,
        status,
        reason,
        console,
    ) = rows[0]
    body = ["<h1>%s%s</h1>" % (e(t["unit"] % serial), status_span(status, t)), "<table>"]
    for k, v in (
        ("run", e(run_id)),
        ("station", e(station)),
        ("slot", e(slot)),
        ("fixture", e(fixture)),
        ("operator", e(operator)),
        ("plan", e(plan)),
        ("plan_hash", e(digest)),
        ("attempt", e(attempt)),
        ("retest_of", run_link(retest_of, retest_of, view) if retest_of else ""),
        ("started", e(when(started))),
        ("ended", e(when(ended))),
        ("reason", e(why_words(reason, view.lang))),
    ):
        body.append("<tr><th>%s</th><td>%s</td></tr>" % (e(t[k]), v))
    body.append(
        "</table><h2>%s</h2><table><tr>%s</tr>"
        % (
            e(t["tests"]),
            "".join(
                "<th>%s</th>" % e(t[k]) if k != "#" else "<th>#</th>"
                for k in (
                    "#",
                    "code",
                    "test",
                    "name",
                    "value",
                    "limits",
                    "verdict",
                    "seconds",
                    "tries",
                    "answer",
                    "why",
                )
            ),
        )
    )
    for seq, code, test, name, vals, verdict, seconds, tries, answer, detail, low, high, expect in q(
        cur,
        d,
        """
            SELECT seq, code, test, name, vals, verdict, seconds, tries, answer, detail, low, high,
                   expect FROM results WHERE run_id = ? ORDER BY seq""",
        (run_id,),
    ):
        body.append(
            '<tr class="%s"><td class=n>%d</td><td>0x%x</td><td>%s</td><td>%s</td>'
            "<td>%s</td><td>%s</td><td>%s</td><td class=n>%.2f</td><td class=n>%d</td>"
            "<td>%s</td><td>%s</td></tr>"
            % (
                e(verdict),
                seq,
                code,
                e(test),
                e(name),
                e(" ".join(json.loads(vals))),
                e(limits_text(low, high, expect)),
                status_span(verdict, t),
                seconds,
                tries,
                e(answer),
                e(why_words(detail, view.lang)),
            )
        )
    body.append("</table>")
    if console:
        body.append("<h2>%s</h2><pre>%s</pre>" % (e(t["console"]), e(console)))
    return page(view, t["unit"] % serial, "".join(body))


# ---- exports

EXPORT_SQL = """
    SELECT r.run_id, r.serial, r.station, r.slot, r.fixture, r.operator, r.plan_name, r.plan_hash,
           r.attempt, r.retest_of, r.started, r.ended, r.status, r.reason, t.seq, t.code, t.test,
           t.name, t.vals, t.value, t.low, t.high, t.expect, t.verdict, t.seconds, t.tries,
           t.answer, t.detail
    FROM runs r LEFT JOIN results t ON t.run_id = r.run_id WHERE 1 = 1%s
    ORDER BY r.started, r.run_id, t.seq"""
EXPORT_HEAD = (
    "run_id",
    "serial",
    "station",
    "slot",
    "fixture",
    "operator",
    "plan",
    "plan_hash",
    "attempt",
    "retest_of",
    "started",
    "ended",
    "status",
    "reason",
    "seq",
    "code",
    "test",
    "name",
    "values",
    "value",
    "low",
    "high",
    "expect",
    "verdict",
    "seconds",
    "tries",
    "answer",
    "detail",
)
RUN_FIELDS = EXPORT_HEAD.index("seq")
VALUES = EXPORT_HEAD.index("values")


FORMULA_STARTS = ("=", "+", "-", "@", "\t", "\r")


def csv_cell(v):
    """A cell a spreadsheet shows as the text it is: a text that would start
    a formula (a camera's value, a serial) gets a leading apostrophe."""
    if v is None:
        return ""
    if isinstance(v, str) and v.startswith(FORMULA_STARTS):
        return "'" + v
    return v


def export_rows(conn, d, view):
    where, args = view.where("r")
    return q(conn.cursor(), d, EXPORT_SQL % where, args)


def export_csv(conn, d, view=None):
    out = io.StringIO()
    w = csv.writer(out)
    w.writerow(EXPORT_HEAD)
    for row in export_rows(conn, d, view or View()):
        row = list(row)
        if row[VALUES] is not None:
            row[VALUES] = " ".join(json.loads(row[VALUES]))
        w.writerow([csv_cell(v) for v in row])
    return out.getvalue()


def export_json(conn, d, view=None):
    runs = []
    for row in export_rows(conn, d, view or View()):
        if not runs or runs[-1]["run_id"] != row[0]:
            runs.append(dict(zip(EXPORT_HEAD[:RUN_FIELDS], row[:RUN_FIELDS]), results=[]))
        if row[RUN_FIELDS] is not None:
            t = dict(zip(EXPORT_HEAD[RUN_FIELDS:], row[RUN_FIELDS:]))
            t["values"] = json.loads(t["values"])
            runs[-1]["results"].append(t)
    return json.dumps(runs, ensure_ascii=False, indent=1)


def summary_json(conn, d, view=None):
    return json.dumps(summary(conn.cursor(), d, view or View()), ensure_ascii=False, indent=1)


SUMMARY_HEAD = (
    "section",
    "day",
    "plan",
    "station",
    "slot",
    "fixture",
    "operator",
    "units",
    "runs",
    "first_pass_yield",
    "final_yield",
    "code",
    "test",
    "count",
    "low",
    "high",
    "mean",
    "sd",
    "min",
    "max",
    "cp",
    "cpk",
)


def summary_csv(conn, d, view=None):
    """The summary as one table: a section column says which figure a row is."""
    s = summary(conn.cursor(), d, view or View())
    out = io.StringIO()
    w = csv.writer(out)
    w.writerow(SUMMARY_HEAD)

    def put(**cells):  # slot, fixture and operator names come from the line: quoted too
        w.writerow([csv_cell(cells.get(k)) for k in SUMMARY_HEAD])

    def r4(v):
        return None if v is None else round(v, 4)

    for section in ("by_day", "trend", "by_fixture", "by_operator"):
        for r in s[section]:
            put(
                section=section,
                first_pass_yield=r4(r["first_pass_yield"]),
                final_yield=r4(r["final_yield"]),
                **{
                    k: r.get(k)
                    for k in ("day", "plan", "station", "slot", "fixture", "operator", "units", "runs")
                }
            )
    for r in s["pareto"]:
        put(section="pareto", code="0x%x" % r["code"], test=r["test"], count=r["failures"])
    for r in s["capability"]:
        put(
            section="capability",
            code="0x%x" % r["code"],
            test=r["test"],
            count=r["n"],
            low=r["low"],
            high=r["high"],
            mean=r4(r["mean"]),
            sd=r4(r["sd"]),
            min=r["min"],
            max=r["max"],
            cp=r4(r["cp"]),
            cpk=r4(r["cpk"]),
        )
    return out.getvalue()


def text_summary(conn, d):
    """The yield table and the Pareto as plain text, for a terminal."""
    cur = conn.cursor()
    lines = [
        "%-10s %-24s %-16s %5s %5s %9s %9s" % ("day", "plan", "station", "units", "runs", "1st-pass", "final")
    ]
    for day, plan, station, units, first, final, runs in yield_rows(cur, d):
        lines.append(
            "%-10s %-24s %-16s %5d %5d %9s %9s"
            % (day, plan[:24], station[:16], units, runs, pct(first, units), pct(final, units))
        )
    fails, aborted = pareto_rows(cur, d)
    total = sum(r[2] for r in fails)
    lines += [
        "",
        "failing tests (Pareto)",
        "%-8s %-18s %8s %7s %10s" % ("code", "test", "failures", "share", "cumulative"),
    ]
    acc = 0
    for code, test, n in fails:
        acc += n
        lines.append("0x%-6x %-18s %8d %7s %10s" % (code, test, n, pct(n, total), pct(acc, total)))
    lines.append("aborted runs: %d" % aborted)
    return "\n".join(lines) + "\n"
