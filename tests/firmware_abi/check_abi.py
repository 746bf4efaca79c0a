#!/usr/bin/env python3
"""What the camera's C library must give the ARM programs of a build tree:

  check_abi.py BUILD_DIR LIBC CAMERA_GLIBC CAMERA_GLIBCXX CAMERA_CXXABI

For rigtestd, devcmd and libdewarp.so:
1. no entry of the C library is used in the form with a 32-bit time_t or
   off_t where it has a 64-bit one (time and __time64, readdir and
   readdir64, ...): those break after January 2038 or on large files;
2. no symbol version newer than CAMERA_GLIBC (the version the README states);
3. the shared C++ runtime, where one is needed (rigtestd and the tinyxml2 it
   ships with), no newer than CAMERA_GLIBCXX and CAMERA_CXXABI: the oldest
   libstdc++.so.6 the camera may have; no other C++ runtime.

LIBC is the ARM libc.so.6 the build linked against, whose symbol table says
which entries have 64-bit forms. Prints what it found for each program.
"""

import re
import subprocess
import sys

READELF = "arm-linux-gnueabihf-readelf"
ARTIFACTS = ["bin/rigtestd", "bin/devcmd", "lib/libdewarp.so"]
# Only rigtestd (and the tinyxml2 it ships with, which scripts/image checks)
# is C++ on the camera; a libstdc++ NEEDED by anything else would add the
# runtime to a program that was kept free of it.
CXX_USERS = {"bin/rigtestd"}


def readelf(*args):
    return subprocess.run([READELF, "-W", *args], check=True, capture_output=True, text=True).stdout


def dynamic_symbols(path):
    """(name, version, defined) of each dynamic symbol."""
    out = []
    for line in readelf("--dyn-syms", path).splitlines():
        f = line.split()
        if len(f) < 8 or not f[0].rstrip(":").isdigit():
            continue
        name, _, version = f[7].partition("@")
        out.append((name, version.lstrip("@"), f[6] != "UND"))
    return out


def version_key(v):
    return tuple(int(x) for x in v.split("."))


def main():
    build, libc, camera = sys.argv[1], sys.argv[2], sys.argv[3]
    limits = {"GLIBCXX_": sys.argv[4], "CXXABI_": sys.argv[5]}
    exported = {n for n, _, defined in dynamic_symbols(libc) if defined}
    failures = []
    for rel in ARTIFACTS:
        path = f"{build}/{rel}"
        imports = [(n, v) for n, v, defined in dynamic_symbols(path) if not defined]
        narrow = sorted(
            n
            for n, v in imports
            if v.startswith("GLIBC_")
            and any(
                w in exported
                for w in (n + "64", "__" + n + "64", "__" + n + "_time64", "__" + n + "64_time64")
            )
        )
        glibc = sorted({v[6:] for _, v in imports if v.startswith("GLIBC_")}, key=version_key)
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf("-d", path))
        highest = glibc[-1] if glibc else "none"
        print(f"{rel}: NEEDED {' '.join(needed)}; highest GLIBC_{highest}")
        if narrow:
            failures.append(f"{rel} uses 32-bit time or offset entries: {' '.join(narrow)}")
        if glibc and version_key(highest) > version_key(camera):
            failures.append(f"{rel} needs GLIBC_{highest}, newer than the camera's {camera}")
        cxx = [n for n in needed if n.startswith("libstdc++")]
        if cxx and (rel not in CXX_USERS or cxx != ["libstdc++.so.6"]):
            failures.append(f"{rel} needs {' '.join(cxx)}")
        for prefix, limit in limits.items():
            used = sorted(
                {
                    v[len(prefix) :]
                    for _, v in imports
                    if v.startswith(prefix) and v[len(prefix) :][:1].isdigit()
                },
                key=version_key,
            )
            if used:
                print(f"  highest {prefix}{used[-1]}")
                if version_key(used[-1]) > version_key(limit):
                    failures.append(f"{rel} needs {prefix}{used[-1]}, newer than the camera's {limit}")
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
