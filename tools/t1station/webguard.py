"""Only the station's own panel may drive it.

A server on the line PC is reachable by every page the operator's browser
opens, and by every machine on the line's network when it listens there.
So, for every request and every WebSocket:

- the Host header must name this server: the address the connection came
  in on, a name given with --name, or localhost on loopback; anything else
  (a DNS name rebound to this address) is refused with 421;
- an Origin header, where a browser sends one, must be such a host too
  (403 otherwise), so a page elsewhere can neither post nor open the
  event stream;
- writes are JSON objects only, of bounded size and nesting, read within a
  time limit (a form or a no-cors fetch cannot send application/json);
- every answer says where it may be shown (CSP, frame-ancestors, nosniff,
  X-Frame-Options, no referrer);
- a connection must finish its request head within HEADER_SECONDS of its
  first byte (or of opening), each client may hold PER_CLIENT connections
  and all together TOTAL (loopback keeps a few beyond that for the panel),
  so half-sent requests cannot use up the descriptors.
"""

import asyncio
import ipaddress
import json

HEADER_SECONDS = 10.0
BODY_SECONDS = 10.0
PER_CLIENT = 32
TOTAL = 256
LOOPBACK_RESERVE = 16
MAX_BODY = 64 * 1024
MAX_DEPTH = 16

SECURITY_HEADERS = {
    # Nothing on these pages comes from elsewhere, and no other page may
    # frame them.
    "Content-Security-Policy": "default-src 'self'; style-src 'self' 'unsafe-inline'; "
    "connect-src 'self'; img-src 'self' data:; "
    "frame-ancestors 'none'; base-uri 'none'; form-action 'self'",
    "X-Content-Type-Options": "nosniff",
    "X-Frame-Options": "DENY",
    "Referrer-Policy": "no-referrer",
}


def split_host(text):
    """("name", port or None) of a Host header or an origin's authority."""
    text = text.strip()
    if text.startswith("["):
        end = text.find("]")
        if end < 0:
            return None, None
        name, rest = text[1:end], text[end + 1 :]
    else:
        name, _, port = text.partition(":")
        rest = ":" + port if _ else ""
    if rest and (not rest.startswith(":") or not rest[1:].isdigit()):
        return None, None
    return name.lower().rstrip("."), int(rest[1:]) if rest else None


def ip_of(text):
    try:
        return ipaddress.ip_address(text.split("%")[0])
    except ValueError:
        return None


def json_depth(text, limit):
    """True when the brackets of TEXT nest at most LIMIT deep (strings
    skipped), checked before the parser recurses into them."""
    depth, in_string, escaped = 0, False, False
    for ch in text:
        if in_string:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                in_string = False
        elif ch == '"':
            in_string = True
        elif ch in "[{":
            depth += 1
            if depth > limit:
                return False
        elif ch in "]}":
            depth -= 1
    return True


class _Connection(asyncio.Protocol):
    """aiohttp's protocol for one connection, with a deadline on each
    request head and a place in the counts."""

    def __init__(self, guard, inner):
        self.guard, self.inner = guard, inner
        self.transport = None
        self.client = None
        self.timer = None
        self.in_request = False
        self.idle = False

    def connection_made(self, transport):
        peer = transport.get_extra_info("peername")
        self.client = peer[0] if peer else "?"
        if not self.guard._admit(self.client):
            self.client = None
            transport.abort()
            return
        self.transport = transport
        self.guard.connections[transport] = self
        self.inner.connection_made(transport)
        self._arm()

    def _arm(self):
        self._disarm()
        self.timer = asyncio.get_running_loop().call_later(self.guard.header_seconds, self._expire)

    def _disarm(self):
        if self.timer is not None:
            self.timer.cancel()
            self.timer = None

    def _expire(self):
        self.timer = None
        if not self.in_request and self.transport is not None:
            self.transport.abort()

    def request_started(self):
        self.in_request, self.idle = True, False
        self._disarm()

    def request_done(self):
        # The next request's head is timed from its first byte; an idle
        # kept-alive connection is aiohttp's to close.
        self.in_request, self.idle = False, True

    def data_received(self, data):
        if self.idle:
            self.idle = False
            self._arm()
        self.inner.data_received(data)

    def eof_received(self):
        return self.inner.eof_received()

    def pause_writing(self):
        self.inner.pause_writing()

    def resume_writing(self):
        self.inner.resume_writing()

    def connection_lost(self, exc):
        if self.client is None:
            return
        self._disarm()
        self.guard.connections.pop(self.transport, None)
        self.guard._release(self.client)
        self.client = None
        self.inner.connection_lost(exc)


class Guard:
    def __init__(self, names=(), header_seconds=HEADER_SECONDS, per_client=PER_CLIENT, total=TOTAL):
        self.names = {n.lower().rstrip(".") for n in names}
        self.header_seconds, self.per_client, self.total = header_seconds, per_client, total
        self.per = {}
        self.count = 0
        self.connections = {}

    # ---- connections

    def _admit(self, client):
        loopback = bool(ip_of(client) and ip_of(client).is_loopback)
        limit = self.total + (LOOPBACK_RESERVE if loopback else 0)
        if self.per.get(client, 0) >= self.per_client or self.count >= limit:
            return False
        self.per[client] = self.per.get(client, 0) + 1
        self.count += 1
        return True

    def _release(self, client):
        self.count -= 1
        left = self.per.get(client, 1) - 1
        if left:
            self.per[client] = left
        else:
            self.per.pop(client, None)

    def site(self, runner, host, port):
        """An aiohttp site for RUNNER whose connections go through the guard."""
        from aiohttp import web

        guard = self

        class GuardedSite(web.TCPSite):
            async def start(self):
                await web.BaseSite.start(self)
                inner = self._runner.server
                self._server = await asyncio.get_running_loop().create_server(
                    lambda: _Connection(guard, inner()),
                    self._host,
                    self._port,
                    backlog=self._backlog,
                    reuse_address=True,
                )

        return GuardedSite(runner, host, port, shutdown_timeout=2.0)

    # ---- requests

    def host_ok(self, authority, request):
        name, port = split_host(authority)
        if not name:
            return False
        sock = request.transport.get_extra_info("sockname") if request.transport else None
        if not sock:
            return False
        here = ip_of(sock[0])
        if (port or 80) != sock[1]:
            return False
        if name in self.names:
            return True
        if name == "localhost":
            return bool(here and here.is_loopback)
        return ip_of(name) is not None and ip_of(name) == here

    def why_refused(self, request):
        """None, or (status, reason) for a request that is not the panel's."""
        host = request.headers.get("Host", "")
        if not self.host_ok(host, request):
            return 421, (
                "refused: %r is not a name of this station "
                "(a name the panel is reached by is given with --name)" % host[:80]
            )
        origin = request.headers.get("Origin")
        if origin is not None:
            scheme, sep, authority = origin.partition("://")
            if not sep or scheme not in ("http", "https") or not self.host_ok(authority, request):
                return 403, "refused: a page from %r may not use this station" % origin[:80]
        return None

    def middleware(self):
        from aiohttp import web

        guard = self

        @web.middleware
        async def guarded(request, handler):
            conn = guard.connections.get(request.transport)
            if conn is not None:
                conn.request_started()
            try:
                refused = guard.why_refused(request)
                if refused:
                    resp = web.Response(status=refused[0], text=refused[1])
                else:
                    try:
                        resp = await handler(request)
                    except web.HTTPException as e:
                        for k, v in SECURITY_HEADERS.items():
                            e.headers.setdefault(k, v)
                        raise
                for k, v in SECURITY_HEADERS.items():
                    resp.headers.setdefault(k, v)
                return resp
            finally:
                if conn is not None:
                    conn.request_done()

        return guarded


async def read_json(request):
    """The request's JSON object, or an HTTP error: JSON only, bounded in
    size, nesting and time."""
    from aiohttp import web

    if request.content_type != "application/json":
        raise web.HTTPUnsupportedMediaType(text="JSON only")
    try:
        raw = await asyncio.wait_for(request.read(), BODY_SECONDS)
    except asyncio.TimeoutError:
        raise web.HTTPRequestTimeout(text="the body did not arrive in time")
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise web.HTTPBadRequest(text="not UTF-8")
    if not json_depth(text, MAX_DEPTH):
        raise web.HTTPBadRequest(text="JSON nested too deep")
    try:
        data = json.loads(text)
    except ValueError:
        raise web.HTTPBadRequest(text="not JSON")
    if not isinstance(data, dict):
        raise web.HTTPBadRequest(text="not a JSON object")
    return data
