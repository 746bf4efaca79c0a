#!/usr/bin/env python3
"""The image's check catches a tree that does not match its programs:

  rootfs_test.py BUILD_ARMHF

A small tree of the ARM build's rigtestd and devcmd gets its libraries from
rootfs.py copy and must pass the check; then each case breaks one thing in
a fresh copy and the check must fail naming it: a library taken away, one
that nothing needs, a library without the symbol versions a program asks
for, a loader that is not there.
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOTFS = os.path.join(HERE, "..", "rootfs.py")
MULTIARCH = "lib/arm-linux-gnueabihf"


def rootfs(*args):
    return subprocess.run([sys.executable, ROOTFS, *args], capture_output=True, text=True)


def drop(tree, name):
    os.unlink(os.path.join(tree, MULTIARCH, name))


def extra(tree, _):
    shutil.copy(os.path.join(tree, MULTIARCH, "libm.so.6"), os.path.join(tree, MULTIARCH, "libextra.so.1"))


def impostor(tree, name):
    # libm under libgcc_s's name: found, but without GCC_3.5.
    shutil.copy(os.path.join(tree, MULTIARCH, "libm.so.6"), os.path.join(tree, MULTIARCH, name))


def no_loader(tree, _):
    os.unlink(os.path.join(tree, "lib", "ld-linux-armhf.so.3"))


# name, change, its argument, words the check must print
CASES = [
    ("missing library", drop, "libstdc++.so.6", "needs libstdc++.so.6, which the loader does not find"),
    ("library nothing needs", extra, None, "libextra.so.1: a library nothing in the image needs"),
    ("versions not defined", impostor, "libgcc_s.so.1", "needs GCC_3.5 of libgcc_s.so.1"),
    ("loader missing", no_loader, None, "its loader /lib/ld-linux-armhf.so.3 is not in the image"),
]


def main():
    build = os.path.abspath(sys.argv[1])
    failures = 0
    with tempfile.TemporaryDirectory(prefix="rootfs-test-") as tmp:
        base = os.path.join(tmp, "base")
        os.makedirs(os.path.join(base, "usr", "bin"))
        os.makedirs(os.path.join(base, "usr", "lib"))
        for prog in ("rigtestd", "devcmd"):
            shutil.copy(os.path.join(build, "bin", prog), os.path.join(base, "usr", "bin"))
        shutil.copy("/usr/lib/arm-linux-gnueabihf/libtinyxml2.so.9", os.path.join(base, "usr", "lib"))
        r = rootfs("copy", base, "/lib/arm-linux-gnueabihf", "/usr/lib/arm-linux-gnueabihf")
        if r.returncode != 0:
            print("FAIL: rootfs.py copy: " + r.stdout + r.stderr)
            return 1
        r = rootfs("check", base, os.path.join(tmp, "base.txt"))
        if r.returncode != 0:
            print("FAIL: the copied tree does not pass:\n" + r.stderr)
            failures += 1
        listing = open(os.path.join(tmp, "base.txt"), encoding="utf-8").read()
        if "libstdc++.so.6" not in listing or "needed by usr/bin/rigtestd" not in listing:
            print("FAIL: the listing does not say who needs what:\n" + listing)
            failures += 1
        for name, change, arg, words in CASES:
            tree = os.path.join(tmp, name.replace(" ", "-"))
            shutil.copytree(base, tree, symlinks=True)
            change(tree, arg)
            r = rootfs("check", tree, os.path.join(tmp, "listing.txt"))
            if r.returncode == 0 or words not in r.stderr:
                print("FAIL: %s: status %d, expected %r in:\n%s" % (name, r.returncode, words, r.stderr))
                failures += 1
    cases = len(CASES) + 2
    print("rootfs: %d passed, %d failed" % (cases - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
