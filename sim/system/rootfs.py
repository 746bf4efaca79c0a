#!/usr/bin/env python3
"""The camera image's root file system: what its programs need, and nothing more.

    rootfs.py copy ROOTFS LIBDIR...   copies into ROOTFS/lib/arm-linux-gnueabihf
                                      the libraries (and the loader) that the
                                      ELF files under ROOTFS need, found in
                                      LIBDIR... of this machine (Debian's
                                      armhf multiarch packages)
    rootfs.py check ROOTFS LISTING    checks the tree and writes LISTING

The check reads every file again, independently of the copy: each ELF
file's loader exists; each NEEDED library is found where the camera's
loader looks for it (its own directory, the multiarch and plain lib
directories, as glibc searches without a cache); each versioned symbol
reference (GLIBC_2.34, GLIBCXX_3.4.29, ...) is defined by the library that
provides it; and each shared library in the image is needed by some program
or library in it, or is one of the roots: libdewarp.so (the main
application dlopens it) and the simulated board's preload. The listing names
every file with its size and what needs it.

Exit status 0 when the tree passes, 1 with each fault on stderr.
"""

import os
import re
import shutil
import subprocess
import sys

READELF = "arm-linux-gnueabihf-readelf"
MULTIARCH = "lib/arm-linux-gnueabihf"
# The loader's own search without /etc/ld.so.cache, in its order.
SEARCH = [MULTIARCH, "usr/lib/arm-linux-gnueabihf", "lib", "usr/lib"]
# Loaded by name rather than NEEDED: the library the main application opens
# and the board's preload.
ROOTS = {"usr/lib/libdewarp.so", "sim/libsimboard.so"}
# What each part of the tree is, for the listing.
PARTS = [
    ("usr/", "the install root"),
    ("sim/", "stand-in"),
    ("bin/busybox", "userland"),
    ("lib/modules/", "the network card's drivers"),
    ("etc/", "start-up"),
    ("init", "start-up"),
]


def is_elf(path):
    try:
        with open(path, "rb") as f:
            return f.read(4) == b"\x7fELF"
    except OSError:
        return False


def readelf(*args):
    return subprocess.run([READELF, "-W", *args], check=True, capture_output=True, text=True).stdout


class Elf:
    def __init__(self, path):
        dyn = readelf("-d", "-l", "-V", path)
        self.needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dyn)
        m = re.search(r"Requesting program interpreter: ([^\]]+)\]", dyn)
        self.interp = m.group(1) if m else None
        self.static = "DYNAMIC" not in readelf("-l", path)
        # Version needs: file -> set of version names; definitions: names.
        self.verneed, self.verdef, file_ = {}, set(), None
        section = None
        for line in dyn.splitlines():
            if "Version definition section" in line:
                section = "def"
            elif "Version needs section" in line:
                section = "need"
            elif "Version symbols section" in line:
                section = None
            m = re.search(r"File: (\S+)", line)
            if section == "need" and m:
                file_ = m.group(1)
                self.verneed.setdefault(file_, set())
            m = re.search(r"Name: (\S+)", line)
            if m and section == "need" and file_:
                self.verneed[file_].add(m.group(1))
            elif m and section == "def":
                self.verdef.add(m.group(1))


def elf_files(root):
    for dirpath, _, files in os.walk(root):
        for name in files:
            full = os.path.join(dirpath, name)
            if not os.path.islink(full) and is_elf(full):
                yield os.path.relpath(full, root)


def find_in(root, name, dirs):
    for d in dirs:
        if os.path.exists(os.path.join(root, d, name)):
            return os.path.join(d, name)
    return None


def copy(root, libdirs):
    """Copies the closure of NEEDED from the machine's libdirs: real files
    under their sonames, the loader at its interpreter path too."""
    dest = os.path.join(root, MULTIARCH)
    os.makedirs(dest, exist_ok=True)
    todo = list(elf_files(root))
    seen = set()
    while todo:
        rel = todo.pop()
        if rel in seen:
            continue
        seen.add(rel)
        elf = Elf(os.path.join(root, rel))
        wanted = list(elf.needed)
        if elf.interp:
            wanted.append(os.path.basename(elf.interp))
            link = os.path.join(root, elf.interp.lstrip("/"))
            if not os.path.lexists(link):
                os.makedirs(os.path.dirname(link), exist_ok=True)
                os.symlink(
                    os.path.relpath(os.path.join(dest, os.path.basename(elf.interp)), os.path.dirname(link)),
                    link,
                )
        for name in wanted:
            if find_in(root, name, SEARCH):
                continue
            src = next(
                (os.path.join(d, name) for d in libdirs if os.path.exists(os.path.join(d, name))), None
            )
            if src is None:
                sys.exit("rootfs: %s needs %s, which is not in %s" % (rel, name, " ".join(libdirs)))
            shutil.copy2(os.path.realpath(src), os.path.join(dest, name))
            todo.append(os.path.join(MULTIARCH, name))


def check(root, listing):
    faults = []
    roots = {os.path.relpath(os.path.realpath(os.path.join(root, r)), root) for r in ROOTS}
    elves = {rel: Elf(os.path.join(root, rel)) for rel in sorted(elf_files(root))}
    needed_by = {}
    for rel, elf in elves.items():
        if elf.static:
            continue
        if elf.interp:
            target = os.path.realpath(os.path.join(root, elf.interp.lstrip("/")))
            if not target.startswith(os.path.realpath(root) + "/") or not os.path.isfile(target):
                faults.append("%s: its loader %s is not in the image" % (rel, elf.interp))
            else:
                needed_by.setdefault(os.path.relpath(target, root), set()).add(rel)
        for name in elf.needed:
            found = find_in(root, name, SEARCH)
            if not found:
                faults.append("%s: needs %s, which the loader does not find in the image" % (rel, name))
                continue
            real = os.path.relpath(os.path.realpath(os.path.join(root, found)), root)
            needed_by.setdefault(real, set()).add(rel)
            lib = elves.get(real)
            for version in sorted(elf.verneed.get(name, ())):
                if lib is None or version not in lib.verdef:
                    faults.append(
                        "%s: needs %s of %s, which the image's %s does not define"
                        % (rel, version, name, found)
                    )
    for rel in elves:
        if re.search(r"\.so(\.|$)", rel) and rel not in roots and rel not in needed_by:
            faults.append("%s: a library nothing in the image needs" % rel)

    rows = []
    for dirpath, dirs, files in os.walk(root):
        for name in sorted(dirs + files):
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            if os.path.islink(full):
                rows.append((rel, "-> " + os.readlink(full), ""))
            elif os.path.isdir(full):
                rows.append((rel + "/", "", ""))
            else:
                why = [part for prefix, part in PARTS if rel.startswith(prefix)]
                if rel in roots:
                    why.append("loaded by name (dlopen, LD_PRELOAD)")
                if rel in needed_by:
                    why.append("needed by " + ", ".join(sorted(needed_by[rel])))
                rows.append((rel, str(os.path.getsize(full)), "; ".join(why)))
    rows.sort()
    total = sum(int(s) for _, s, _ in rows if s.isdigit())
    with open(listing, "w", encoding="utf-8") as f:
        f.write("# The camera image's files: path, bytes (or link target), what needs it\n")
        for rel, size, why in rows:
            f.write("%-48s %12s  %s\n" % ("/" + rel, size, why))
        f.write("# %d bytes in %d files\n" % (total, sum(1 for _, s, _ in rows if s.isdigit())))
    for fault in faults:
        print("rootfs: " + fault, file=sys.stderr)
    return 1 if faults else 0


def main(argv):
    if len(argv) >= 4 and argv[1] == "copy":
        copy(argv[2], argv[3:])
        return 0
    if len(argv) == 4 and argv[1] == "check":
        return check(argv[2], argv[3])
    print(__doc__.strip(), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
