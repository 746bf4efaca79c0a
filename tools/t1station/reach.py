"""Is a camera there: one ICMP echo to its address.

The panel shows it on every waiting tile, so that an operator sees an
unplugged or unpowered camera before scanning a unit into its fixture. The
echo goes through a ping socket where the system allows one to this user
(net.ipv4.ping_group_range), else through a raw socket (root or CAP_NET_RAW);
with neither the state is "unknown", never a guess.
"""

import asyncio
import itertools
import os
import socket
import struct
import time

_SEQ = itertools.count(1)


def _checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s >> 16:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def _open(family):
    """(socket, raw) or raises OSError when no kind of echo socket is allowed."""
    proto = socket.IPPROTO_ICMP if family == socket.AF_INET else socket.IPPROTO_ICMPV6
    try:
        return socket.socket(family, socket.SOCK_DGRAM, proto), False
    except PermissionError:
        return socket.socket(family, socket.SOCK_RAW, proto), True


async def echo(host, timeout=1.0):
    """("up" | "down" | "unknown", words) for one echo to HOST."""
    loop = asyncio.get_running_loop()
    try:
        infos = await loop.getaddrinfo(host, None, type=socket.SOCK_DGRAM)
    except socket.gaierror as e:
        return "down", "cannot resolve %s: %s" % (host, e.strerror)
    family, _, _, _, sockaddr = infos[0]
    v4 = family == socket.AF_INET
    try:
        sock, raw = _open(family)
    except OSError as e:
        return "unknown", "cannot send an echo here: %s" % (e.strerror or e)
    with sock:
        sock.setblocking(False)
        ident, seq = os.getpid() & 0xFFFF, next(_SEQ) & 0xFFFF
        payload = b"t1station" + struct.pack("!d", time.time())
        kind = 8 if v4 else 128
        head = struct.pack("!BBHHH", kind, 0, 0, ident, seq)
        packet = struct.pack("!BBHHH", kind, 0, _checksum(head + payload) if v4 else 0, ident, seq) + payload
        t0 = time.monotonic()
        try:
            await loop.sock_sendto(sock, packet, sockaddr)
        except OSError as e:
            return "down", e.strerror or str(e)
        deadline = t0 + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return "down", "no echo within %g s" % timeout
            try:
                data, peer = await asyncio.wait_for(loop.sock_recvfrom(sock, 1500), left)
            except asyncio.TimeoutError:
                return "down", "no echo within %g s" % timeout
            except OSError as e:  # an ICMP error for our echo: unreachable
                return "down", e.strerror or str(e)
            if raw and v4:  # a raw IPv4 socket hands over the IP header too
                data = data[(data[0] & 0x0F) * 4 :]
            if len(data) < 8 or peer[0] != sockaddr[0]:
                continue
            rkind, _, _, rid, rseq = struct.unpack("!BBHHH", data[:8])
            # A ping socket rewrites the identifier to its own; a raw one sees
            # every echo on the host, so it must match ours.
            if rkind == (0 if v4 else 129) and rseq == seq and (rid == ident or not raw):
                return "up", "echo in %.1f ms" % ((time.monotonic() - t0) * 1e3)
