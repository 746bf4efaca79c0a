"""The line PC's package, installed and started as a line PC would:

  package_test.py BUILD_DIR

Builds the .deb with cpack from the build tree, then makes a throw-away
root (an overlay of this machine's root on a tmpfs, in a private mount
namespace), installs the package there with dpkg (its maintainer scripts
make the user), checks the unit with systemd-analyze, boots systemd as the
first process of private pid and network namespaces in that root, and lets
it start the service: the panel answers, as the service's own user, with the
unit's hardening in force (no capabilities, no new privileges, a system call
filter, a read-only system), its records in /var/lib/t1station; then a stop.

Needs root, dpkg and systemd; skips (77), saying why, elsewhere.
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
NS_MARK = "T1STATION_PACKAGE_TEST_NS"
SYSTEMD = "/lib/systemd/systemd"

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL: " + what)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=120, **kw)


def in_root(root, cmd):
    return run(["chroot", root] + cmd)


def build_package(build, out):
    r = run(
        [
            "cpack",
            "--config",
            os.path.join(build, "CPackConfig.cmake"),
            "-B",
            out,
            "-D",
            "CPACK_OUTPUT_FILE_PREFIX=" + out,
        ]
    )
    debs = glob.glob(os.path.join(out, "t1station_*_all.deb"))
    if r.returncode != 0 or len(debs) != 1:
        print(r.stdout + r.stderr)
        raise SystemExit("package_test: cpack made no package")
    return debs[0]


def throwaway_root(tmp):
    """This machine's root seen through an overlay whose writes go to a
    tmpfs: installing there changes nothing outside."""
    upper, root = os.path.join(tmp, "upper"), os.path.join(tmp, "root")
    os.makedirs(upper)
    os.makedirs(root)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512m", "t1pkg", upper], check=True)
    os.makedirs(os.path.join(upper, "u"))
    os.makedirs(os.path.join(upper, "w"))
    subprocess.run(
        [
            "mount",
            "-t",
            "overlay",
            "-o",
            "lowerdir=/,upperdir=%s/u,workdir=%s/w" % (upper, upper),
            "t1pkg-root",
            root,
        ],
        check=True,
    )
    for d in ("dev", "sys"):
        subprocess.run(["mount", "--rbind", "/" + d, os.path.join(root, d)], check=True)
    for d in ("tmp", "run"):
        subprocess.run(["mount", "-t", "tmpfs", "t1pkg-" + d, os.path.join(root, d)], check=True)
    return root


def install(root, deb):
    shutil.copy(deb, os.path.join(root, "tmp"))
    proc = os.path.join(root, "proc")
    subprocess.run(["mount", "-t", "proc", "proc", proc], check=True)
    try:
        r = in_root(root, ["dpkg", "-i", "/tmp/" + os.path.basename(deb)])
    finally:
        subprocess.run(["umount", proc])
    check(r.returncode == 0, "dpkg -i: %s" % (r.stdout + r.stderr))
    user = in_root(root, ["getent", "passwd", "t1station"]).stdout
    check(
        user.startswith("t1station:") and user.strip().endswith(":/usr/sbin/nologin"),
        "the service's own user: %r" % user,
    )
    env = os.stat(os.path.join(root, "etc/t1station/t1station.env"))
    group = in_root(root, ["getent", "group", "t1station"]).stdout.split(":")
    check(
        env.st_mode & 0o777 == 0o640 and env.st_uid == 0 and str(env.st_gid) == group[2],
        "settings readable by root and the station only",
    )
    for path in (
        "usr/bin/t1station",
        "usr/bin/t1tool",
        "usr/share/t1station/static/panel.js",
        "usr/share/t1station/migrations/001_runs.sql",
        "usr/share/t1tool/t1codes.py",
        "usr/lib/systemd/system/t1station.service",
        "etc/t1station/plan.toml",
    ):
        check(os.path.exists(os.path.join(root, path)), "installed: /" + path)
    # The tools run from where the package put them, with the generated catalogue.
    r = in_root(root, ["t1tool", "--list"])
    check(r.returncode == 0 and "rtc" in r.stdout, "t1tool --list: %s" % r.stderr)
    r = in_root(root, ["t1station", "--check-plan", "/etc/t1station/plan.toml"])
    check(r.returncode == 0 and "box camera" in r.stdout, "t1station --check-plan: %s" % r.stderr)


def verify_unit(root):
    unit = "/usr/lib/systemd/system/t1station.service"
    r = in_root(root, ["systemd-analyze", "verify", unit])
    check(r.returncode == 0 and not r.stderr.strip(), "systemd-analyze verify: %s" % r.stderr)
    r = in_root(root, ["systemd-analyze", "security", "--offline=true", unit])
    m = re.search(r"Overall exposure level for t1station.service: ([0-9.]+) (\w+)", r.stdout)
    check(m is not None, "systemd-analyze security: %s" % (r.stdout[-300:] + r.stderr))
    if m:
        print("systemd-analyze security: exposure %s %s" % (m.group(1), m.group(2)))
        check(float(m.group(1)) < 3.0, "the unit's exposure %s is not low" % m.group(1))


def boot(root, tmp):
    """systemd as the first process of new pid and network namespaces in
    ROOT, asked for the station's unit; its pid as seen from here."""
    with open(os.path.join(root, "etc/t1station/t1station.env")) as f:
        env = f.read()
    with open(os.path.join(root, "etc/t1station/t1station.env"), "w") as f:
        f.write(env.replace("\nSLOTS=\n", "\nSLOTS=--slot cam1=127.0.0.1:36001\n"))
    log = open(os.path.join(tmp, "systemd.log"), "w")
    proc = subprocess.Popen(
        [
            "unshare",
            "--net",
            "--pid",
            "--fork",
            "--mount-proc=" + os.path.join(root, "proc"),
            "sh",
            "-c",
            'ip link set lo up && exec chroot "$0" %s --system --unit=t1station.service' % SYSTEMD,
            root,
        ],
        stdout=log,
        stderr=subprocess.STDOUT,
        stdin=subprocess.DEVNULL,
        env=dict(os.environ, container="t1station-package-test"),
    )
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    argv = f.read().split(b"\0")
                if argv[0] == SYSTEMD.encode() and os.readlink("/proc/%s/root" % pid) == root:
                    return proc, int(pid)
            except OSError:
                pass
        time.sleep(0.1)
    return proc, None


def inside(pid, cmd):
    return run(["nsenter", "-t", str(pid), "-a", "-r", "-w"] + cmd)


def service(pid, *props):
    r = inside(pid, ["systemctl", "show", "t1station.service"] + ["-p" + p for p in props])
    return dict(line.split("=", 1) for line in r.stdout.splitlines() if "=" in line)


def started_under_systemd(root, tmp):
    """False where this machine cannot run systemd in a namespace at all."""
    proc, pid = boot(root, tmp)
    if pid is None or not wait_for_manager(pid):
        with open(os.path.join(tmp, "systemd.log"), errors="replace") as f:
            print("systemd did not come up in the root here: %s" % f.read()[-600:])
        if pid is not None:
            os.kill(pid, 9)
        proc.kill()
        proc.wait(30)
        return False
    try:
        state = {}
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            r = inside(
                pid,
                [
                    "python3",
                    "-c",
                    "import urllib.request as u; print(u.urlopen("
                    "'http://127.0.0.1:8036/api/state', timeout=5).read().decode())",
                ],
            )
            if r.returncode == 0:
                # Read again: the state above may predate the start it answers from.
                state = service(pid, "ActiveState", "MainPID", "User")
                if state.get("ActiveState") == "active":
                    break
            time.sleep(0.5)
        check(state.get("ActiveState") == "active", "the service is not active: %s" % state)
        try:
            panel = json.loads(r.stdout)
        except ValueError:
            panel = {}
        check(
            [s.get("name") for s in panel.get("slots", [])] == ["cam1"],
            "the panel's state: %s" % (r.stdout or r.stderr)[-300:],
        )
        check(
            panel.get("records") == "SQLite /var/lib/t1station/records.sqlite",
            "records in /var/lib/t1station: %s" % panel.get("records"),
        )
        main = state.get("MainPID", "0")
        status = inside(pid, ["cat", "/proc/%s/status" % main]).stdout
        fields = dict(re.findall(r"^(\w+):\s*(.*)$", status, re.M))
        uid = in_root(root, ["id", "-u", "t1station"]).stdout.strip()
        check(fields.get("Uid", "").split()[:1] == [uid], "runs as t1station: %s" % fields.get("Uid"))
        check(fields.get("NoNewPrivs") == "1", "no new privileges")
        check(fields.get("Seccomp") == "2", "a system call filter")
        check(fields.get("CapEff") == "0000000000000000", "no capabilities: %s" % fields.get("CapEff"))
        r = inside(
            pid,
            [
                "nsenter",
                "-t",
                main,
                "-m",
                "-r",
                "sh",
                "-c",
                "touch /usr/x 2>&1; " "touch /var/lib/t1station/x && echo state-writable",
            ],
        )
        check(
            "Read-only file system" in r.stdout and "state-writable" in r.stdout,
            "a read-only system, the state writable: %s" % (r.stdout + r.stderr),
        )
        db = os.path.join(root, "var/lib/t1station/records.sqlite")
        check(os.path.exists(db) and str(os.stat(db).st_uid) == uid, "its records, its own")
        r = inside(pid, ["systemctl", "stop", "t1station.service"])
        state = service(pid, "ActiveState", "Result")
        check(
            r.returncode == 0 and state == {"ActiveState": "inactive", "Result": "success"},
            "a clean stop: %s %s" % (state, r.stderr),
        )
        journal = inside(pid, ["journalctl", "-u", "t1station", "--no-pager", "-o", "cat"]).stdout
        check("t1station: stopping" in journal, "the station's own log in the journal")
    finally:
        # The namespaces' first process: its end takes everything in them.
        os.kill(pid, 9)
        proc.wait(30)
    return True


def wait_for_manager(pid, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if inside(pid, ["systemctl", "is-system-running"]).stdout.strip() in (
            "running",
            "degraded",
            "starting",
            "initializing",
        ):
            return True
        time.sleep(0.2)
    return False


def main():
    if os.geteuid() != 0:
        print("SKIP: installing a package and booting systemd need root")
        return SKIP
    for tool in ("dpkg", "cpack", "chroot", "nsenter", "systemd-analyze", SYSTEMD):
        if not shutil.which(tool) and not os.path.exists(tool):
            print("SKIP: %s missing" % tool)
            return SKIP
    if not os.environ.get(NS_MARK):
        r = subprocess.run(
            ["unshare", "--mount", "--propagation", "private", sys.executable, os.path.abspath(__file__)]
            + sys.argv[1:],
            env=dict(os.environ, **{NS_MARK: "1"}),
        )
        return r.returncode
    build = os.path.abspath(sys.argv[1])
    tmp = tempfile.mkdtemp(prefix="t1station-package-")
    deb = build_package(build, os.path.join(tmp, "deb"))
    print("package: %s (%d bytes)" % (os.path.basename(deb), os.path.getsize(deb)))
    root = throwaway_root(tmp)
    install(root, deb)
    verify_unit(root)
    booted = started_under_systemd(root, tmp)
    subprocess.run(["umount", "-R", "-l", root])
    subprocess.run(["umount", "-l", os.path.join(tmp, "upper")])
    if failures:
        return 1
    if not booted:
        print("SKIP: installed and verified, but systemd cannot run in a namespace here")
        return SKIP
    print("ok: installed in a throw-away root, started and stopped under systemd")
    return 0


if __name__ == "__main__":
    sys.exit(main())
