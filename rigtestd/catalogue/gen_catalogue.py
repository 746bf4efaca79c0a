#!/usr/bin/env python3
"""Generates what each language needs from the catalogue of T1 test codes.

    gen_catalogue.py CATALOGUE --cxx DIR    t1_codes.h, t1_tests.h, t1_catalogue.cpp
    gen_catalogue.py CATALOGUE --python FILE  the tools' module (t1codes.py)

The catalogue is read whole and checked before anything is written: a
duplicate code, name or short name, an unknown value shape, action or
request, or a row whose run column does not fit its action stops the build
with the line it is on. Files whose text would not change are left alone, so
a build after an unrelated edit recompiles nothing.
"""

import argparse
import os
import re
import sys

VALUES = {
    "pass-fail": "T1_VALUE_PASS_FAIL",
    "key-samples": "T1_VALUE_KEY_SAMPLES",
    "temperature": "T1_VALUE_TEMPERATURE",
    "aging-mode": "T1_VALUE_AGING_MODE",
    "aging-time": "T1_VALUE_AGING_TIME",
}
ACTIONS = {
    "test": "T1_ACT_TEST",
    "param-test": "T1_ACT_PARAM_TEST",
    "ask": "T1_ACT_ORVISTO",
    "unreadable": "T1_ACT_TEMP_UNREADABLE",
    "unsupported": "T1_ACT_UNSUPPORTED",
    "quit": "T1_ACT_QUIT",
}
REPLIES = {"verdict": "T1_REPLY_VERDICT", "number": "T1_REPLY_NUMBER"}
CODE_COLUMNS = (
    "code",
    "name",
    "short",
    "log",
    "display",
    "value",
    "action",
    "run",
    "bound",
    "typical",
    "sequence",
)
IDENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*$")
SHORT = re.compile(r"^[a-z0-9][a-z0-9-]*$")
ASK = re.compile(r'^([A-Z_][A-Z0-9_]*) +"([^"\\]*)"$')


class CatalogueError(Exception):
    pass


def read(path):
    """(requests, codes): lists of dicts, in the file's order."""
    requests, codes, section = [], [], None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for number, line in enumerate(lines, 1):
        where = "%s:%d: " % (path, number)
        text = line.strip()
        if not text or text.startswith("#"):
            continue
        if text in ("[requests]", "[codes]"):
            section = text[1:-1]
            continue
        fields = [x.strip() for x in text.split("|")]
        if section == "requests":
            if (
                len(fields) != 3
                or not IDENT.match(fields[0])
                or not fields[1].isdigit()
                or fields[2] not in REPLIES
            ):
                raise CatalogueError(where + "a request is NAME | FUNCTION CODE | verdict or number")
            requests.append(
                {"name": fields[0], "function": int(fields[1]), "reply": fields[2], "line": number}
            )
        elif section == "codes":
            if len(fields) != len(CODE_COLUMNS):
                raise CatalogueError(
                    where + "a code row has %d columns, this one %d" % (len(CODE_COLUMNS), len(fields))
                )
            row = dict(zip(CODE_COLUMNS, fields))
            row["line"] = number
            codes.append(check_code(row, where))
        else:
            raise CatalogueError(where + "row before [requests] or [codes]")
    check_unique(path, requests, ("name", "function"))
    check_unique(path, codes, ("code", "name", "short"))
    known = {r["name"] for r in requests}
    for row in codes:
        if row["request"] is not None and row["request"] not in known:
            raise CatalogueError("%s:%d: no request %s in [requests]" % (path, row["line"], row["request"]))
    return requests, codes


def check_code(row, where):
    try:
        row["code"] = int(row["code"], 16)
    except ValueError:
        raise CatalogueError(where + "code %r is not hexadecimal" % row["code"]) from None
    if not 0 < row["code"] < 2**31:
        raise CatalogueError(where + "code out of range")
    if not IDENT.match(row["name"]) or not row["name"].startswith(("T1_TESTCODE_", "T1_TC_")):
        raise CatalogueError(where + "name %r is not a T1_TESTCODE_ or T1_TC_ constant" % row["name"])
    if not SHORT.match(row["short"]):
        raise CatalogueError(where + "short name %r: lower case letters, digits and -" % row["short"])
    if row["log"] not in ("name", "default"):
        raise CatalogueError(where + "log is name or default")
    if not row["display"] or '"' in row["display"] or "\\" in row["display"]:
        raise CatalogueError(where + "display name empty or with a quote or backslash")
    if row["value"] not in VALUES:
        raise CatalogueError(where + "value %r is not one of %s" % (row["value"], ", ".join(VALUES)))
    if row["action"] not in ACTIONS:
        raise CatalogueError(where + "action %r is not one of %s" % (row["action"], ", ".join(ACTIONS)))
    run, action = row["run"], row["action"]
    row["test"] = row["after"] = row["request"] = row["arg"] = None
    if action in ("test", "param-test"):
        test, _, after = (x.strip() for x in run.partition(","))
        if not IDENT.match(test) or (after and not IDENT.match(after)):
            raise CatalogueError(
                where + "a %s row runs a function, and perhaps one after the report: %r" % (action, run)
            )
        row["test"], row["after"] = test, after or None
    elif action == "ask":
        m = ASK.match(run)
        if not m:
            raise CatalogueError(where + 'an ask row runs REQUEST "ARG": %r' % run)
        row["request"], row["arg"] = m.group(1), m.group(2)
    elif run != "-":
        raise CatalogueError(where + "a %s row runs nothing (-)" % action)
    row["bound"] = number_or_none(row["bound"], where, "bound")
    if (row["bound"] is not None) != (action == "ask"):
        raise CatalogueError(where + "ask rows, and only they, have a bound")
    row["typical"] = number_or_none(row["typical"], where, "typical")
    if row["sequence"] not in ("yes", "-"):
        raise CatalogueError(where + "sequence is yes or -")
    row["sequence"] = row["sequence"] == "yes"
    return row


def number_or_none(text, where, what):
    if text == "-":
        return None
    if not text.isdigit() or int(text) == 0:
        raise CatalogueError(where + "%s is a whole number of seconds or -" % what)
    return int(text)


def check_unique(path, rows, keys):
    for key in keys:
        seen = {}
        for row in rows:
            if row[key] in seen:
                raise CatalogueError(
                    "%s:%d: %s %r already on line %d" % (path, row["line"], key, row[key], seen[row[key]])
                )
            seen[row[key]] = row["line"]


HEAD = "// Generated by rigtestd/catalogue/gen_catalogue.py from t1_codes.tab: edit that file.\n"


def cxx_codes_h(requests, codes):
    out = [
        HEAD,
        "#ifndef T1_CODES_H\n#define T1_CODES_H\n\n",
        "// The main application's operations that rigtestd asks for itself.\n",
    ]
    out += ["#define ORVISTO_FC_%s %d\n" % (r["name"], r["function"]) for r in requests]
    out.append("\n// The test codes.\nenum {\n")
    out += ["  %s = 0x%x,\n" % (c["name"], c["code"]) for c in codes]
    out.append("};\n\n#endif\n")
    return "".join(out)


def cxx_tests_h(codes):
    out = [
        HEAD,
        "// The board tests the catalogue runs: each returns its result, which the\n",
        "// dispatcher reports once under the code of the row that ran it.\n",
        "#ifndef T1_TESTS_H\n#define T1_TESTS_H\n\n",
    ]
    seen = set()
    for c in codes:
        if c["test"] and c["test"] not in seen:
            seen.add(c["test"])
            out.append("int %s(%s);\n" % (c["test"], "int iParam" if c["action"] == "param-test" else "void"))
        if c["after"] and c["after"] not in seen:
            seen.add(c["after"])
            out.append("void %s(void);\n" % c["after"])
    # The same names as lists, for code that stands in for every test (the
    # fuzz targets' doubles).
    for macro, kind in (("T1_FOR_EACH_TEST", "test"), ("T1_FOR_EACH_PARAM_TEST", "param-test")):
        names = unique(c["test"] for c in codes if c["action"] == kind)
        out.append("\n#define %s(X) %s\n" % (macro, " ".join("X(%s)" % n for n in names)))
    names = unique(c["after"] for c in codes if c["after"])
    out.append("#define T1_FOR_EACH_AFTER_REPORT(X) %s\n" % " ".join("X(%s)" % n for n in names))
    out.append("\n#endif\n")
    return "".join(out)


def unique(names):
    seen = []
    for n in names:
        if n not in seen:
            seen.append(n)
    return seen


def cxx_catalogue_cpp(requests, codes):
    by_name = {r["name"]: r for r in requests}
    out = [
        HEAD,
        '#include "t1_catalogue.h"\n#include "t1_tests.h"\n\n',
        "namespace {\n\nconst T1_CODE_ROW kCodes[] = {\n",
    ]
    for c in codes:
        log = '"%s"' % c["name"] if c["log"] == "name" else "nullptr"
        test = c["test"] if c["action"] == "test" else "nullptr"
        param_test = c["test"] if c["action"] == "param-test" else "nullptr"
        after = c["after"] or "nullptr"
        if c["request"]:
            r = by_name[c["request"]]
            ask = "{ORVISTO_FC_%s, %s, %d}" % (r["name"], REPLIES[r["reply"]], c["bound"] * 1000)
            arg = '"%s"' % c["arg"]
        else:
            ask, arg = "{0, T1_REPLY_VERDICT, 0}", "nullptr"
        out.append(
            '    {%s, %s, %s, %s, %s, %s, %s, %s, "%s", %s},\n'
            % (
                c["name"],
                log,
                ACTIONS[c["action"]],
                test,
                param_test,
                after,
                arg,
                ask,
                c["display"],
                VALUES[c["value"]],
            )
        )
    out.append("};\n\n}  // namespace\n\n")
    out.append(
        "const T1_CODE_ROW* t1_code_rows(int* piCount) {\n"
        "  *piCount = (int)(sizeof kCodes / sizeof kCodes[0]);\n"
        "  return kCodes;\n}\n"
    )
    return "".join(out)


def python_module(requests, codes):
    out = [
        '"""The T1 test codes. Generated by rigtestd/catalogue/gen_catalogue.py from\n'
        't1_codes.tab, which says what each field means: edit that file, never this one."""\n\n',
        "from collections import namedtuple\n\n",
        'Request = namedtuple("Request", "name function reply")\n',
        "# supported: the camera runs a test or asks the main application for it;\n"
        "# takes_value: the request's Parameters reach the test.\n",
        'Code = namedtuple("Code", "code name short logged display value action test request arg '
        'bound typical sequence supported takes_value")\n\n',
        "REQUESTS = (\n",
    ]
    out += ["    Request(%r, %d, %r),\n" % (r["name"], r["function"], r["reply"]) for r in requests]
    out.append(")\n\nCODES = (\n")
    for c in codes:
        supported = c["action"] in ("test", "param-test", "ask")
        out.append(
            "    Code(0x%X, %r, %r, %r, %r, %r, %r, %r, %r, %r, %r, %r, %r, %r, %r),\n"
            % (
                c["code"],
                c["name"],
                c["short"],
                c["log"] == "name",
                c["display"],
                c["value"],
                c["action"],
                c["test"],
                c["request"],
                c["arg"],
                c["bound"],
                c["typical"],
                c["sequence"],
                supported,
                c["action"] == "param-test",
            )
        )
    out.append(")\n\n")
    out += ["%s = 0x%X\n" % (c["name"], c["code"]) for c in codes]
    return "".join(out)


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("catalogue")
    p.add_argument("--cxx", metavar="DIR", help="write the C++ header, declarations and table here")
    p.add_argument("--python", metavar="FILE", help="write the Python module here")
    args = p.parse_args()
    try:
        requests, codes = read(args.catalogue)
    except (CatalogueError, OSError) as e:
        print("gen_catalogue: %s" % e, file=sys.stderr)
        return 1
    if args.cxx:
        write_if_changed(os.path.join(args.cxx, "t1_codes.h"), cxx_codes_h(requests, codes))
        write_if_changed(os.path.join(args.cxx, "t1_tests.h"), cxx_tests_h(codes))
        write_if_changed(os.path.join(args.cxx, "t1_catalogue.cpp"), cxx_catalogue_cpp(requests, codes))
    if args.python:
        write_if_changed(args.python, python_module(requests, codes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
