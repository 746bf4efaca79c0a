"""A throw-away PostgreSQL cluster for one test: initdb in a temporary
directory, run by an unprivileged user (nobody, when the test is root),
reachable only through a Unix socket in that directory; stopped and removed
at the end."""

import glob
import os
import pwd
import shutil
import subprocess
import tempfile


def pg_bin():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/pg_ctl"))
    return os.path.dirname(found[-1]) if found else None


class Cluster:
    def __init__(self):
        self.bin = pg_bin()
        if not self.bin:
            raise RuntimeError("PostgreSQL is not installed (scripts/setup installs it)")
        self.dir = tempfile.mkdtemp(prefix="t1pg-")
        os.chmod(self.dir, 0o755)
        self.data = os.path.join(self.dir, "data")
        self.sock = os.path.join(self.dir, "sock")
        os.mkdir(self.sock)
        self.user = "nobody" if os.geteuid() == 0 else None
        if self.user:
            pw = pwd.getpwnam(self.user)
            for d in (self.dir, self.sock):
                os.chown(d, pw.pw_uid, pw.pw_gid)
        self._run(
            "initdb", "-D", self.data, "-U", "postgres", "--auth=trust", "-E", "UTF8", "--no-instructions"
        )
        with open(os.path.join(self.data, "postgresql.conf"), "a") as f:
            f.write(
                "listen_addresses = ''\nunix_socket_directories = '%s'\nfsync = off\n"
                "max_connections = 200\n" % self.sock
            )
        self.running = False
        self.start()
        self._run("createdb", "-h", self.sock, "-U", "postgres", "t1")

    @property
    def url(self):
        return "postgresql://postgres@/t1?host=%s" % self.sock

    def _run(self, tool, *args):
        argv = [os.path.join(self.bin, tool)] + list(args)
        if self.user:
            argv = ["runuser", "-u", self.user, "--"] + argv
        r = subprocess.run(argv, capture_output=True, text=True, cwd=self.dir)
        if r.returncode != 0:
            raise RuntimeError("%s failed: %s%s" % (tool, r.stdout, r.stderr))
        return r

    def start(self):
        self._run("pg_ctl", "-D", self.data, "-l", os.path.join(self.dir, "log"), "-w", "start")
        self.running = True

    def stop(self):
        self._run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")
        self.running = False

    def close(self):
        if self.running:
            self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)
