#!/usr/bin/env python3
"""Runs the PC test tool over a whole T1 session and shows it to a person.

t1tool is the line's tool and stays as it is: this script starts it, passes
its lines through (the heartbeat prompt, one line per result), shows which
test is running and for how long while the long ones run, and afterwards
prints one table (test, code, result, values, time) from the tool's JSON
lines record.

Codes that rigtestd has no test for are answered with a failed result by
design; the table shows them as "unsupported" rather than as board faults.
With --expect-fail the named tests must fail (a faulty board) and every other
one must pass.

Exit status: 0 when every result is as expected, 1 when not, 2 when the
session could not be run (connection, usage).
"""

import argparse
import json
import os
import select
import subprocess
import sys
import time
import unicodedata

# Values sent with the tests that take one. The simulated main application
# reports the same mode and time back, as a camera set up that way would.
PARAMS = {"agingmode-set": 1, "agingtime-set": 120}


def width(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else 1 for c in text)


def pad(text, cols):
    return text + " " * max(0, cols - width(text))


class Catalogue:
    """The test codes, from the module the build generates beside t1tool."""

    def __init__(self, tool):
        sys.path.insert(0, os.path.dirname(os.path.abspath(tool)))
        import t1codes

        self.rows = t1codes.CODES
        # Codes the camera answers without a test: the unsupported path, and
        # the front-board temperature, which this board has no sensor for.
        self.unsupported = {c.code for c in self.rows if c.action == "unsupported"}
        self.no_sensor = {c.code for c in self.rows if c.action == "unreadable"}
        # Rough durations of the long tests, for the progress bar.
        self.typical = {c.short: c.typical for c in self.rows if c.typical}
        self.by_word = {}
        for c in self.rows:
            for word in (c.short.lower(), c.name.lower(), str(c.code), hex(c.code)):
                self.by_word[word] = c

    def name_of(self, word):
        key = word.strip().lower()
        if key.startswith("0x"):
            try:
                key = hex(int(key, 16))
            except ValueError:
                pass
        c = self.by_word.get(key)
        return c.short if c else None

    def row(self, name):
        return self.by_word[name]

    def code_of(self, name):
        return self.row(name).code

    def takes_value(self, name):
        return self.row(name).takes_value

    def whole_sequence(self):
        """Every code of the catalogue, quit last."""
        return [c.short for c in self.rows if c.short != "quit"] + ["quit"]


class Progress:
    """One self-rewriting status line on a terminal; nothing elsewhere."""

    def __init__(self, enabled, out, typical):
        self.enabled = enabled
        self.typical = typical
        self.out = out
        self.shown = False

    def clear(self):
        if self.shown:
            self.out.write("\r\033[K")
            self.shown = False

    def show(self, name, code, elapsed):
        if not self.enabled:
            return
        typical = self.typical.get(name)
        if elapsed < 0.5 and typical is None:
            return  # quick tests come and go without a flicker
        text = "  running %s (0x%x) %4.0f s" % (name, code, elapsed)
        if typical:
            done = min(20, int(20 * elapsed / typical))
            text += "  [%s%s] about %d s" % ("#" * done, "." * (20 - done), typical)
        self.out.write("\r\033[K" + text)
        self.out.flush()
        self.shown = True


def read_records(path):
    records = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                if line.endswith("\n"):
                    records.append(json.loads(line))
    except FileNotFoundError:
        pass
    return records


def classify(rec, expect_fail, cat):
    """(result word, as expected?) for one record."""
    code, verdict, name = rec["code"], rec["verdict"], rec["test"]
    if code in cat.unsupported:
        return "unsupported", True
    if code in cat.no_sensor:
        return "no sensor", True
    if name == "quit":
        return "ended", True
    if verdict == "info":
        return "operator", True
    if name in expect_fail:
        return ("FAIL (expected)", True) if verdict == "fail" else ("PASS (expected FAIL)", False)
    return verdict.upper(), verdict == "pass"


def note(rec):
    if rec["test"] == "reset-key" and len(rec["values"]) == 5:
        down = [str(i + 1) for i, v in enumerate(rec["values"]) if v == "1"]
        return "  (key down in sample %s)" % ", ".join(down) if down else "  (key never down)"
    if rec["test"] == "quit":
        return "session closed"
    return ""


def table(records, expect_fail, board, colour, cat):
    rows = []
    for rec in records:
        result, ok = classify(rec, expect_fail, cat)
        values = " ".join(rec["values"]) + note(rec)
        rows.append((rec["test"], "0x%x" % rec["code"], result, values, "%.1f s" % rec["seconds"], ok))
    heads = ("test", "code", "result", "values", "time")
    cols = [max([width(h)] + [width(r[i]) for r in rows]) for i, h in enumerate(heads)]
    lines = []

    def line(cells, paint=None):
        text = "  ".join(pad(c, cols[i]) if i < 4 else c.rjust(cols[i]) for i, c in enumerate(cells))
        lines.append((text, paint))

    line(heads)
    lines.append(("-" * (sum(cols) + 8), None))
    for r in rows:
        paint = None
        if r[2] == "PASS":
            paint = "32"
        elif r[2].startswith("FAIL (expected"):
            paint = "33"
        elif not r[5]:
            paint = "1;31"
        line(r[:5], paint)
    lines.append(("-" * (sum(cols) + 8), None))

    def count(pred):
        return sum(1 for r in rows if pred(r))

    summary = "%s: %d passed, " % (board, count(lambda r: r[2] == "PASS"))
    if expect_fail:
        summary += "%d failed as expected, " % count(lambda r: r[2] == "FAIL (expected)")
    summary += "%d unsupported or without sensor, %d for the operator, %d not as expected" % (
        count(lambda r: r[2] in ("unsupported", "no sensor")),
        count(lambda r: r[2] == "operator"),
        count(lambda r: not r[5]),
    )
    lines.append((summary, None))
    plain = "\n".join(t for t, _ in lines) + "\n"
    shown = "\n".join("\033[%sm%s\033[0m" % (p, t) if colour and p else t for t, p in lines) + "\n"
    return plain, shown, all(r[5] for r in rows)


def main(argv=None):
    p = argparse.ArgumentParser(prog="t1run", description=__doc__.splitlines()[0])
    p.add_argument("--tool", required=True, help="the t1tool script")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--record", default="", help="t1tool's JSON lines record (overwritten)")
    p.add_argument("--table", help="also write the final table to this file")
    p.add_argument("--board", default="camera", help="name shown in the summary")
    p.add_argument("--expect-fail", default="", help="tests that must fail (comma separated)")
    p.add_argument("--only", default="", help="tests to run (comma separated names or codes)")
    p.add_argument("--progress", choices=("auto", "on", "off"), default="auto")
    p.add_argument("--quiet", action="store_true", help="only the table")
    p.add_argument(
        "--keep-settings",
        action="store_true",
        help="leave out the tests that set a value (aging mode and time)",
    )
    p.add_argument("--plan", action="store_true", help="print the tests that would run and exit")
    args = p.parse_args(argv)
    out = sys.stdout
    if not args.record and not args.plan:
        p.error("--record is required")

    try:
        cat = Catalogue(args.tool)
    except ImportError as e:
        print(
            "t1run: no catalogue of test codes beside %s (%s): the build writes it there" % (args.tool, e),
            file=sys.stderr,
        )
        return 2
    values = dict(PARAMS)
    if args.only:
        plan = []
        for word in args.only.replace(",", " ").split():
            word, _, value = word.partition("=")
            name = cat.name_of(word)
            if name is None:
                print(
                    "t1run: unknown test %r; the names are: %s" % (word, " ".join(c.short for c in cat.rows)),
                    file=sys.stderr,
                )
                return 2
            if value and not (cat.takes_value(name) and value.lstrip("-").isdigit()):
                print(
                    "t1run: %s=%s: only %s take a value, and it is a decimal number"
                    % (word, value, " and ".join(c.short for c in cat.rows if c.takes_value)),
                    file=sys.stderr,
                )
                return 2
            if value:
                values[name] = int(value)
            plan.append(name)
    else:
        plan = cat.whole_sequence()
        if args.keep_settings:
            # On a real camera these would change what it keeps across power
            # cycles; they run only when asked for by name.
            plan = [n for n in plan if not cat.takes_value(n)]
    expect_fail = {cat.name_of(w) or w for w in args.expect_fail.replace(",", " ").split()}
    words = ["%s=%d" % (n, values[n]) if cat.takes_value(n) and n in values else n for n in plan]

    if args.plan:
        print(" ".join(words))
        return 0
    if os.path.exists(args.record):
        os.unlink(args.record)
    progress = Progress(args.progress == "on" or (args.progress == "auto" and out.isatty()), out, cat.typical)
    tool = subprocess.Popen(
        [sys.executable, "-u", args.tool, "--host", args.host, "--json", args.record] + words,
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        stdin=subprocess.DEVNULL,
    )
    pending = b""
    in_summary = False  # t1tool's own summary follows a blank line; ours replaces it
    tool_lines = []
    done, started = 0, None
    prompt_seen = False
    while True:
        ready, _, _ = select.select([tool.stdout], [], [], 0.25)
        chunk = os.read(tool.stdout.fileno(), 4096) if ready else None
        if chunk == b"":
            break
        if chunk:
            pending += chunk
        while b"\n" in pending:
            raw, pending = pending.split(b"\n", 1)
            text = raw.decode("utf-8", "replace")
            tool_lines.append(text)
            if text.startswith("[camera]"):
                prompt_seen = True
            if not text.strip():
                in_summary = prompt_seen or done > 0
                continue
            if in_summary or args.quiet:
                continue
            progress.clear()
            words_ = text.split()
            if (
                words_
                and cat.name_of(words_[0])
                and cat.code_of(cat.name_of(words_[0])) in cat.unsupported | cat.no_sensor
            ):
                text += "  (answered without a test: expected)"
            out.write(text + "\n")
            out.flush()
        count = len(read_records(args.record))
        if count != done or (started is None and prompt_seen):
            done, started = count, time.monotonic()
        if started is not None and done < len(plan) and plan[done] != "quit":
            progress.show(plan[done], cat.code_of(plan[done]), time.monotonic() - started)
    progress.clear()
    status = tool.wait()
    records = read_records(args.record)
    if status == 2 or not records:
        # A session problem: the tool's own words (shown unless quiet) say
        # what happened.
        for text in tool_lines[-5:] if args.quiet else []:
            if text.startswith("t1tool:"):
                print(text, file=sys.stderr)
        print("t1run: the session ended after %d of %d tests" % (len(records), len(plan)), file=sys.stderr)
        if not records:
            return 2
    plain, shown, as_expected = table(records, expect_fail, args.board, out.isatty(), cat)
    if args.table:
        with open(args.table, "w", encoding="utf-8") as f:
            f.write(plain)
    out.write("\n" + shown)
    if status == 2:
        return 2
    if len(records) != len(plan):
        return 1
    return 0 if as_expected else 1


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(130)
