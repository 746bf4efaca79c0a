#!/usr/bin/env python3
"""Types a command line at a booted camera's serial console and returns what it printed.

    serial.py SOCKET [--timeout S] COMMAND-LINE

SOCKET is the console's Unix socket (sim/system/lab). The line runs in the
camera's own shell on its console, as a person typing there would run it;
its output (standard output and error, as the console shows them) goes to
this program's standard output, and its exit status is this program's.

The shell echoes what is typed: the line is framed by two echo commands
on the same line whose words are split by quotes as typed (@B''EGIN), so
only the shell's output of them (@BEGIN) marks where the command's output
starts and ends.

Exit status: the command's; 124 when it did not finish within the time-out
(default 60 s: devcmd waits at most that long for the main application),
125 when the console cannot be reached.
"""

import os
import re
import socket
import sys
import time


def run(path, line, timeout):
    tag = "%d-%d" % (os.getpid(), int(time.monotonic() * 1000))
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    try:
        sock.connect(path)
    except OSError as e:
        print("serial: cannot reach the console at %s: %s" % (path, e), file=sys.stderr)
        return 125, b""
    begin = ("@BEGIN-%s\r\n" % tag).encode()
    end = re.compile(rb"@END-" + tag.encode() + rb"-(\d+)\r?\n")
    # A fresh line first: whatever was half typed at the prompt is dropped.
    typed = "\x15echo @B''EGIN-%s; %s; echo @E''ND-%s-$?\n" % (tag, line, tag)
    sock.sendall(typed.encode())
    data = b""
    deadline = time.monotonic() + timeout
    while True:
        m = end.search(data)
        if m and begin in data[: m.start()]:
            out = data[data.index(begin) + len(begin) : m.start()]
            return int(m.group(1)), out.replace(b"\r\n", b"\n")
        left = deadline - time.monotonic()
        if left <= 0:
            return 124, data
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            print("serial: the console closed", file=sys.stderr)
            return 125, b""
        data += chunk


def main(argv):
    args = argv[1:]
    timeout = 60.0
    if len(args) >= 3 and args[1] == "--timeout":
        timeout = float(args[2])
        del args[1:3]
    if len(args) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    status, out = run(args[0], args[1], timeout)
    sys.stdout.buffer.write(out)
    sys.stdout.flush()
    if status == 124:
        print("serial: %r did not finish within %g s" % (args[1], timeout), file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
