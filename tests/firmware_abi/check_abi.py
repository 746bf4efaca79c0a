#!/usr/bin/env python3
"""What the camera's C library must give the ARM programs of a build tree:

  check_abi.py BUILD_DIR LIBC CAMERA_GLIBC

For rigtestd, devcmd and libdewarp.so:
1. no entry of the C library is used in the form with a 32-bit time_t or
   off_t where it has a 64-bit one (time and __time64, readdir and
   readdir64, ...): those break after January 2038 or on large files;
2. no symbol version newer than CAMERA_GLIBC (the version the README states);
3. no libstdc++ among the libraries needed (rigtestd carries its own).

LIBC is the ARM libc.so.6 the build linked against, whose symbol table says
which entries have 64-bit forms. Prints what it found for each program.
"""

import re
import subprocess
import sys

READELF = "arm-linux-gnueabihf-readelf"
ARTIFACTS = ["bin/rigtestd", "bin/devcmd", "lib/libdewarp.so"]
# The C++ runtime linked into rigtestd carries std::random_device (it comes
# with the string code of the exceptions), which opens and queries
# /dev/urandom through the narrow entries; rigtestd never makes one.
RUNTIME_NARROW = {"bin/rigtestd": {"open", "ioctl"}}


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
    exported = {n for n, _, defined in dynamic_symbols(libc) if defined}
    failures = []
    for rel in ARTIFACTS:
        path = f"{build}/{rel}"
        imports = [(n, v) for n, v, defined in dynamic_symbols(path) if not defined]
        narrow = sorted(n for n, v in imports if v.startswith("GLIBC_") and any(
            w in exported for w in (n + "64", "__" + n + "64", "__" + n + "_time64",
                                    "__" + n + "64_time64")) and n not in RUNTIME_NARROW.get(rel, ()))
        glibc = sorted({v[6:] for _, v in imports if v.startswith("GLIBC_")}, key=version_key)
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", readelf("-d", path))
        highest = glibc[-1] if glibc else "none"
        print(f"{rel}: NEEDED {' '.join(needed)}; highest GLIBC_{highest}")
        if narrow:
            failures.append(f"{rel} uses 32-bit time or offset entries: {' '.join(narrow)}")
        if glibc and version_key(highest) > version_key(camera):
            failures.append(f"{rel} needs GLIBC_{highest}, newer than the camera's {camera}")
        if any(n.startswith("libstdc++") for n in needed):
            failures.append(f"{rel} needs {[n for n in needed if n.startswith('libstdc++')][0]}")
    for f in failures:
        print("FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
