"""The T1 test protocol as the line PC speaks it: one implementation for
every tool in tools/ (t1tool, t1station).

Framing: a little-endian signed 32-bit length, then that many bytes of a
GBK-encoded XML document. The camera sends a heartbeat document (TestCode 255)
every 5 seconds and one result document per request. Nothing here does I/O,
so a blocking tool and an asyncio service share it unchanged.
"""

import os
import re
import struct
import sys
import xml.etree.ElementTree as ET
from collections import namedtuple

# Generated from the catalogue of test codes (rigtestd/catalogue/t1_codes.tab)
# into the build tree beside t1tool. Run from the source tree, a script puts
# its build's directory on the path (PYTHONPATH); failing that, the default
# build tree beside the sources (cmake --preset host) serves.
try:
    import t1codes
except ImportError:
    _BUILT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "tools", "t1tool")
    if not os.path.exists(os.path.join(_BUILT, "t1codes.py")):
        raise ImportError(
            "no t1codes module: the build generates it from rigtestd/catalogue/t1_codes.tab"
            " into BUILD/tools/t1tool; run the tool from there or put that directory on"
            " PYTHONPATH"
        ) from None
    sys.path.append(os.path.normpath(_BUILT))
    import t1codes

PORT = 36001
HEARTBEAT_CODE = 255
QUIT_CODE = 0xF300
# The camera never builds a document this long; anything above is a broken
# or foreign peer, not a frame to wait for.
MAX_FRAME = 2048
# The camera refuses longer requests and ends its session.
MAX_REQUEST = 512
LENGTH = struct.Struct("<i")

# Verdict kinds: how a result's Value elements are judged.
PASSFAIL = "passfail"  # "Pass" / "Fail"
BITS = "bits"  # five key samples; shown, judged by the operator
TEMP = "temp"  # a temperature, or the could-not-read text
AGING = "aging"  # an aging mode or time, or the could-not-read text
NONE = "none"  # no document (quit)

# How a result's Value elements are judged, by the shape the camera gives them.
_KINDS = {
    "pass-fail": PASSFAIL,
    "key-samples": BITS,
    "temperature": TEMP,
    "aging-mode": AGING,
    "aging-time": AGING,
}


def _kind(row):
    return NONE if row.action == "quit" else _KINDS[row.value]


class Test(namedtuple("Test", t1codes.Code._fields + ("kind",))):
    """A catalogue row (t1codes.Code) with the verdict kind the tools judge by."""

    __slots__ = ()


TESTS = [Test(*row, _kind(row)) for row in t1codes.CODES]

# How long the camera itself may wait before it answers a test, where that
# is longer than a board test's seconds: a lens-curve step waits up to five
# minutes for the main application to move the lens through its range, an
# aging read a minute.
CAMERA_BOUNDS = {t.code: t.bound for t in TESTS if t.bound is not None}
# Past the camera's bound its answer still has to be framed, sent and read by
# a line PC that may be busy: the PC waits this much longer.
ANSWER_MARGIN = 30


def answer_wait(code, wait):
    """Seconds to wait for CODE's answer when WAIT is asked for: never less
    than the camera's own bound plus the margin, so a slow but working test
    is not reported as a time-out while the camera is still waiting itself
    (its late answer would then be taken for the next test's)."""
    bound = CAMERA_BOUNDS.get(code)
    return max(wait, bound + ANSWER_MARGIN) if bound is not None else wait


BY_CODE = {t.code: t for t in TESTS}
BY_NAME = {}
for _t in TESTS:
    BY_NAME[_t.name.lower()] = _t
    BY_NAME[_t.short.lower()] = _t

# Texts by which the camera says a value could not be read.
READ_FAILURES = ("获取温度失败", "获取老化模式失败", "获取老化时间失败")
TEMP_SUFFIX = "摄氏度"
AGING_MODES = {"取消老化": 0, "ICR老化": 1, "ABF老化": 2, "电子镜头老化": 3, "PT老化": 4, "PT和电子镜头老化": 5}


class ProtocolError(Exception):
    pass


def resolve(word):
    """(code, param or None) for a test word; raises ValueError."""
    param = None
    if "=" in word:
        word, value = word.split("=", 1)
        param = int(value, 10)
    key = word.strip().lower()
    if key in BY_NAME:
        return BY_NAME[key].code, param
    try:
        code = int(key, 0)
    except ValueError:
        raise ValueError("unknown test: %s" % word) from None
    return code, param


def short_name(code):
    row = BY_CODE.get(code)
    return row.short if row else "code-%d" % code


def kind_of(code):
    row = BY_CODE.get(code)
    return row.kind if row else PASSFAIL


def request_doc(code, param):
    doc = '<?xml version="1.0" encoding="GBK"?>\r\n<TestItem>\r\n<TestCode>%d</TestCode>\r\n' % code
    if param is not None:
        doc += "<Parameters>%d</Parameters>\r\n" % param
    doc += "</TestItem>\r\n"
    data = doc.encode("gbk")
    if len(data) > MAX_REQUEST:
        raise ValueError("request too long")
    return data


def request_frame(code, param):
    data = request_doc(code, param)
    return LENGTH.pack(len(data)) + data


def frame_length(header):
    """The content length of a frame from its 4 header bytes."""
    (length,) = LENGTH.unpack(header)
    if length < 0 or length > MAX_FRAME:
        raise ProtocolError("bad frame length %d" % length)
    return length


def parse_document(data):
    """A received document (GBK bytes) as an Element."""
    try:
        return ET.fromstring(data.decode("gbk"))
    except (UnicodeDecodeError, ET.ParseError) as e:
        raise ProtocolError("undecodable document: %s" % e) from None


def is_heartbeat(root):
    code = root.findtext("TestCode")
    return code is not None and code.strip() == str(HEARTBEAT_CODE)


def heartbeat_lines(root):
    """The operator prompt lines a heartbeat carries."""
    return [(ctx.text or "").strip("\n") for ctx in root.findall("TestContext")]


def result_fields(root):
    """(code, display name, values) of a result document."""
    text = (root.findtext("TestCode") or "0").strip()
    try:
        code = int(text or 0)
    except ValueError:
        code = 0
    return code, root.findtext("TestName") or "", [v.text or "" for v in root.iter("Value")]


def judge(kind, values):
    """'pass', 'fail' or 'info' for a result's Value texts."""
    if kind == PASSFAIL:
        return "pass" if values == ["Pass"] else "fail"
    if kind in (TEMP, AGING):
        return "fail" if not values or values[0] in READ_FAILURES else "pass"
    if kind == BITS:
        return "info" if len(values) == 5 else "fail"
    return "info"


_NUMBER = re.compile(r"^\s*(-?\d+)")


def numeric_value(kind, values):
    """The number a result carries, for checking it against limits: degrees
    for a temperature, the mode number or the time for aging reads; None when
    the camera could not read it or the result carries no number."""
    if not values or values[0] in READ_FAILURES:
        return None
    text = values[0]
    if kind == TEMP:
        if not text.endswith(TEMP_SUFFIX):
            return None
        text = text[: -len(TEMP_SUFFIX)]
    elif kind == AGING and text in AGING_MODES:
        return AGING_MODES[text]
    m = _NUMBER.match(text)
    return int(m.group(1)) if m and m.group(0).strip() == text.strip() else None


def bits_pattern(values):
    """The five key samples as a string of '0'/'1', or None."""
    if len(values) != 5 or any(v not in ("0", "1") for v in values):
        return None
    return "".join(values)
