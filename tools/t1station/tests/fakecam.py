"""A camera end of the T1 protocol for the station's tests, on loopback.

Answers each request from a table (code -> values), after an optional delay;
codes it is told to ignore get no answer, and a code it is told to drop on
closes the connection. Heartbeats every HEARTBEAT seconds, as rigtestd does.
With RESTART=(LINGER, GAP) it serves one session per "process" as rigtestd
does: after each session its listening socket still takes connections for
LINGER seconds and resets them (the ending process), then nothing listens
for GAP seconds (refused) until the next one starts.
Documents are written the way rigtestd writes them (declaration, one element
per line with CR LF, GBK), independently of the station's own code.
"""

import asyncio
import socket
import struct
from xml.sax.saxutils import escape

HEALTHY = {
    0x600: ["Pass"],
    0x1100: ["Pass"],
    0x1D02: ["49摄氏度"],
    0x1000: ["0", "0", "1", "1", "0"],
    0x700: ["Pass"],
    0xFF0003: ["Pass"],
    0xFF0005: ["Pass"],
    0xFF0002: ["ICR老化"],
    0xFF0004: ["120"],
}


def document(code, name, values):
    lines = [
        '<?xml version="1.0" encoding="GBK"?>',
        "<TestItem>",
        "<TestCode>%d</TestCode>" % code,
        "<TestName>%s</TestName>" % escape(name),
        "<Result>",
        "<ResultItem>",
        "<Name>测试结果</Name>",
    ]
    lines += ["<Value>%s</Value>" % escape(v) for v in values]
    lines += ["<Description/>", "</ResultItem>", "</Result>", "</TestItem>"]
    return ("\r\n".join(lines) + "\r\n").encode("gbk")


HEARTBEAT = (
    '<?xml version="1.0" encoding="GBK"?>\r\n<TestItem>\r\n<TestCode>255</TestCode>\r\n'
    "<ResultNum>1</ResultNum>\r\n<TestContext>\n请选择测试项(默认值=0): \n</TestContext>\r\n"
    "</TestItem>\r\n"
).encode("gbk")


class FakeCamera:
    def __init__(
        self, answers=None, delay=None, ignore=(), drop_on=None, heartbeat=1.0, name="fake<&>", restart=None
    ):
        self.answers = dict(HEALTHY if answers is None else answers)
        self.delay = delay or {}
        self.ignore, self.drop_on, self.heartbeat, self.name = set(ignore), drop_on, heartbeat, name
        self.requests = []
        self.sessions = 0
        self.reset = 0  # connections the ending "process" reset
        self.server = None
        self.restart, self.ending, self.port = restart, False, 0
        self.stopped = False
        self.restarting = None

    async def start(self):
        self.server = await asyncio.start_server(self._serve, "127.0.0.1", self.port, reuse_address=True)
        self.port = self.server.sockets[0].getsockname()[1]
        return self

    async def stop(self):
        self.stopped = True
        if self.restarting:
            self.restarting.cancel()
        self.server.close()
        await self.server.wait_closed()

    async def _next_process(self):
        linger, gap = self.restart
        self.ending = True
        await asyncio.sleep(linger)
        self.server.close()
        await self.server.wait_closed()
        await asyncio.sleep(gap)
        self.ending = False
        if not self.stopped:
            await self.start()

    async def _serve(self, reader, writer):
        if self.ending:
            sock = writer.get_extra_info("socket")
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            writer.transport.abort()
            self.reset += 1
            return
        self.sessions += 1
        lock = asyncio.Lock()

        async def send(data):
            async with lock:
                writer.write(struct.pack("<i", len(data)) + data)
                await writer.drain()

        async def beats():
            while True:
                await send(HEARTBEAT)
                await asyncio.sleep(self.heartbeat)

        beat = asyncio.create_task(beats()) if self.heartbeat else None
        try:
            while True:
                (n,) = struct.unpack("<i", await reader.readexactly(4))
                text = (await reader.readexactly(n)).decode("gbk")
                code = int(text.split("<TestCode>")[1].split("<")[0])
                self.requests.append(code)
                if code == 0xF300 or code == self.drop_on:
                    break
                if code in self.ignore:
                    continue
                await asyncio.sleep(self.delay.get(code, 0))
                await send(document(code, "%s %x" % (self.name, code), self.answers.get(code, ["Fail"])))
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            if beat:
                beat.cancel()
            writer.close()
            if self.restart:
                self.restarting = asyncio.ensure_future(self._next_process())
