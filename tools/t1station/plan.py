"""Test plans: one TOML file per product variant.

A plan names the tests and their order, and for each test its retries,
whether it is critical (a failure stops the unit's run), limits on its value,
the key pattern it must show, and whether the operator confirms it by eye.
The aging mode and time it names are written at the end of a run that passed.
A plan is checked whole before any camera is touched; every fault is reported
with the line it is on.
"""

import hashlib
import re
import tomllib
from dataclasses import dataclass, field

import t1proto
from t1proto import t1codes
from serial_pattern import PatternError, SerialPattern

# Rough durations of the long tests on a good camera, for the panel's bar
# (the catalogue's); a plan may give its own.
TYPICAL_SECONDS = {c.short: c.typical for c in t1codes.CODES if c.typical}

DEFAULT_SERIAL = r"[A-Za-z0-9][A-Za-z0-9_-]{3,39}"

TOP_KEYS = {
    "name",
    "serial",
    "timeout",
    "connect_timeout",
    "heartbeat_timeout",
    "test",
    "aging",
    "require_operator",
}
TEST_KEYS = {
    "test",
    "retries",
    "critical",
    "timeout",
    "min",
    "max",
    "expect",
    "confirm",
    "prompt_zh",
    "prompt_en",
    "seconds",
    "param",
}
AGING_KEYS = {"mode", "time"}

AGING_MODE_SET, AGING_TIME_SET = t1codes.T1_TC_TEST_SET_AGINGMODE, t1codes.T1_TC_TEST_SET_AGINGTIME
AGING_MODE_GET, AGING_TIME_GET = t1codes.T1_TC_TEST_GET_AGINGMODE, t1codes.T1_TC_TEST_GET_AGINGTIME


class PlanError(Exception):
    def __init__(self, path, line, reason):
        super().__init__("%s:%s: %s" % (path, line, reason) if line else "%s: %s" % (path, reason))
        self.line, self.reason = line, reason


@dataclass
class Step:
    code: int
    test: str  # short name
    kind: str
    retries: int = 0
    critical: bool = False
    timeout: float = 30.0
    min: float = None
    max: float = None
    expect: str = None  # five-sample key pattern, "0"/"1"
    confirm: bool = False
    prompt_zh: str = ""
    prompt_en: str = ""
    seconds: float = 0.0
    param: int = None


@dataclass
class Plan:
    name: str
    path: str
    digest: str
    serial: SerialPattern
    connect_timeout: float
    heartbeat_timeout: float
    timeout: float = 30.0
    steps: list = field(default_factory=list)
    aging_mode: int = None
    aging_time: int = None
    require_operator: bool = False  # no unit starts before an operator has signed in


def _key_lines(text):
    """(section, index, key) -> line number, for pointing at a fault."""
    where = {}
    section, index = "", -1
    counts = {}
    for no, raw in enumerate(text.splitlines(), 1):
        line = raw.strip()
        m = re.match(r"^\[\[\s*([A-Za-z_]+)\s*\]\]", line)
        if m:
            section = m.group(1)
            index = counts.get(section, -1) + 1
            counts[section] = index
            where.setdefault((section, index, None), no)
            continue
        m = re.match(r"^\[\s*([A-Za-z_]+)\s*\]", line)
        if m:
            section, index = m.group(1), -1
            where.setdefault((section, index, None), no)
            continue
        m = re.match(r"^([A-Za-z_][A-Za-z0-9_-]*)\s*=", line)
        if m:
            where.setdefault((section, index, m.group(1)), no)
    return where


def load(path):
    """The plan in PATH; raises PlanError."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise PlanError(path, None, "cannot read the plan: %s" % e.strerror)
    try:
        text = raw.decode("utf-8")
        doc = tomllib.loads(text)
    except UnicodeDecodeError:
        raise PlanError(path, None, "the plan is not UTF-8 text")
    except tomllib.TOMLDecodeError as e:
        m = re.search(r"\(at line (\d+), column \d+\)", str(e))
        raise PlanError(path, int(m.group(1)) if m else None, re.sub(r"\s*\(at line.*\)$", "", str(e)))
    lines = _key_lines(text)

    def fail(reason, section="", index=-1, key=None):
        line = lines.get((section, index, key)) or lines.get((section, index, None))
        raise PlanError(path, line, reason)

    def number(value, what, section, index, key, integer=False, low=None):
        ok = isinstance(value, int) if integer else isinstance(value, (int, float))
        if not ok or isinstance(value, bool):
            fail("%s must be %s" % (what, "a whole number" if integer else "a number"), section, index, key)
        if low is not None and value < low:
            fail("%s must be at least %s" % (what, low), section, index, key)
        return value

    for key in doc:
        if key not in TOP_KEYS:
            fail("unknown setting %r" % key, "", -1, key)
    name = doc.get("name")
    if not isinstance(name, str) or not name.strip():
        fail('the plan needs a name (name = "...")', "", -1, "name")
    serial = doc.get("serial", DEFAULT_SERIAL)
    if not isinstance(serial, str):
        fail("serial must be a pattern text", "", -1, "serial")
    try:
        serial_re = SerialPattern(serial)
    except PatternError as e:
        fail("serial is not a valid pattern: %s" % e, "", -1, "serial")
    default_timeout = number(doc.get("timeout", 30), "timeout", "", -1, "timeout", low=0.1)
    plan = Plan(
        name=name.strip(),
        path=str(path),
        digest=hashlib.sha256(raw).hexdigest()[:16],
        serial=serial_re,
        timeout=default_timeout,
        connect_timeout=number(
            doc.get("connect_timeout", 10), "connect_timeout", "", -1, "connect_timeout", low=0.1
        ),
        heartbeat_timeout=number(
            doc.get("heartbeat_timeout", 20), "heartbeat_timeout", "", -1, "heartbeat_timeout", low=1
        ),
    )
    if "require_operator" in doc:
        if not isinstance(doc["require_operator"], bool):
            fail("require_operator must be true or false", "", -1, "require_operator")
        plan.require_operator = doc["require_operator"]
    tests = doc.get("test", [])
    if not isinstance(tests, list) or not tests:
        fail("the plan has no tests ([[test]] tables)", "test", 0)
    seen = set()
    for i, t in enumerate(tests):
        for key in t:
            if key not in TEST_KEYS:
                fail("unknown test setting %r" % key, "test", i, key)
        word = t.get("test")
        if isinstance(word, int) and not isinstance(word, bool):
            code = word
        elif isinstance(word, str):
            try:
                code, _ = t1proto.resolve(word)
            except ValueError:
                fail("unknown test %r" % word, "test", i, "test")
        else:
            fail("each [[test]] needs test = NAME or code", "test", i, "test")
        if code == t1proto.QUIT_CODE:
            fail("the quit is sent by the station at the end; it is not a test", "test", i, "test")
        if code in (AGING_MODE_SET, AGING_TIME_SET) and "param" not in t:
            fail(
                "%s needs param = N (or use the [aging] table)" % t1proto.short_name(code), "test", i, "test"
            )
        if code in seen:
            fail("test %s is in the plan twice" % t1proto.short_name(code), "test", i, "test")
        seen.add(code)
        step = Step(code=code, test=t1proto.short_name(code), kind=t1proto.kind_of(code))
        step.retries = number(t.get("retries", 0), "retries", "test", i, "retries", True, 0)
        if step.retries > 10:
            fail("retries must be at most 10", "test", i, "retries")
        for key in ("critical", "confirm"):
            if key in t:
                if not isinstance(t[key], bool):
                    fail("%s must be true or false" % key, "test", i, key)
                setattr(step, key, t[key])
        # The wait for an answer never ends before the camera's own: the
        # camera would still be working on a slow but sound test, and its
        # late answer would meet the next one. A default is raised to it; a
        # plan that asks for less is refused.
        step.timeout = number(t.get("timeout", default_timeout), "timeout", "test", i, "timeout", low=0.1)
        needed = t1proto.answer_wait(code, step.timeout)
        if "timeout" in t and needed > step.timeout:
            fail(
                "timeout %g s is too short for %s: the camera itself waits up to %g s "
                "for it, so give at least %g"
                % (step.timeout, step.test, t1proto.CAMERA_BOUNDS[code], needed),
                "test",
                i,
                "timeout",
            )
        step.timeout = needed
        step.seconds = number(
            t.get("seconds", TYPICAL_SECONDS.get(step.test, 0)), "seconds", "test", i, "seconds", low=0
        )
        for key in ("min", "max"):
            if key in t:
                if step.kind not in (t1proto.TEMP, t1proto.AGING):
                    fail(
                        "%s has no value to limit (only temperatures and aging reads)" % step.test,
                        "test",
                        i,
                        key,
                    )
                setattr(step, key, number(t[key], key, "test", i, key))
        if step.min is not None and step.max is not None and step.min > step.max:
            fail("min %s is above max %s" % (step.min, step.max), "test", i, "min")
        if "expect" in t:
            if step.kind != t1proto.BITS:
                fail("expect is a key pattern; %s has none" % step.test, "test", i, "expect")
            if not isinstance(t["expect"], str) or not re.fullmatch(r"[01]{5}", t["expect"]):
                fail('expect must be five samples of 0 and 1, like "00110"', "test", i, "expect")
            step.expect = t["expect"]
        for key in ("prompt_zh", "prompt_en"):
            if key in t:
                if not isinstance(t[key], str):
                    fail("%s must be a text" % key, "test", i, key)
                setattr(step, key, t[key])
        if "param" in t:
            if code not in (AGING_MODE_SET, AGING_TIME_SET):
                fail("%s takes no value" % step.test, "test", i, "param")
            step.param = number(t["param"], "param", "test", i, "param", True)
            if not -(2**31) <= step.param < 2**31:
                fail("param is out of range", "test", i, "param")
        plan.steps.append(step)
    aging = doc.get("aging")
    if aging is not None:
        if not isinstance(aging, dict):
            fail("aging must be a table ([aging])", "", -1, "aging")
        for key in aging:
            if key not in AGING_KEYS:
                fail("unknown aging setting %r" % key, "aging", -1, key)
        if "mode" in aging:
            plan.aging_mode = number(aging["mode"], "aging mode", "aging", -1, "mode", True, 0)
            if plan.aging_mode > 5:
                fail("aging mode must be 0 to 5", "aging", -1, "mode")
        if "time" in aging:
            plan.aging_time = number(aging["time"], "aging time", "aging", -1, "time", True, 0)
            if plan.aging_time >= 2**31:
                fail("aging time is out of range", "aging", -1, "time")
    return plan
