"""Pages and clients that are not the panel, against a running station.

From a real browser (headless chromium) on a page of another origin: a
no-cors text/plain post, a form post dressed as JSON, a JSON post, a read
of the state, the event WebSocket, and a page whose name was rebound to the
station's address. None may start a unit or read a byte of the state.
Without a browser: foreign Host and Origin headers, every answer's
security headers, formulas in the CSV export, oversized and deeply nested
bodies, and a thousand half-sent requests that must neither keep the
panel from its operator nor stay open.
"""

import http.server
import os
import resource
import shutil
import socket
import sys
import tempfile
import threading
import unittest
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))

from fakecam import HEALTHY  # noqa: E402
from harness import Cameras, Station, browser, main_or_skip, need_browser, plan_text, wait_for  # noqa: E402
import webguard  # noqa: E402

ARTIFACTS = os.environ.get("T1STATION_ARTIFACTS") or tempfile.mkdtemp(prefix="t1origin-")

ATTACK = """<!DOCTYPE html><html><body><h1>some other site</h1>
<iframe name="sink" style="display:none"></iframe>
<form id="f" method="POST" action="%(station)s/api/slots/A/start" enctype="text/plain"
      target="sink"><input name='{"serial":"EV100003","x":"' value='"}'></form>
<iframe id="framed" src="%(station)s/" width="400" height="200"></iframe>
<script>
const S = "%(station)s", out = {};
window.results = null;
async function attempt(name, fn) {
  try { out[name] = await fn(); } catch (e) { out[name] = "blocked: " + e.name; }
}
(async () => {
  await attempt("nocors", () => fetch(S + "/api/slots/A/start", {method: "POST", mode: "no-cors",
      headers: {"Content-Type": "text/plain"}, body: JSON.stringify({serial: "EV100001"})})
      .then(() => "sent"));
  await attempt("json", () => fetch(S + "/api/slots/A/start", {method: "POST",
      headers: {"Content-Type": "application/json"}, body: JSON.stringify({serial: "EV100002"})})
      .then(r => r.text()));
  await attempt("read", () => fetch(S + "/api/state").then(r => r.text()));
  document.getElementById("f").submit();
  out.ws = await new Promise(done => {
    const ws = new WebSocket(S.replace("http:", "ws:") + "/api/events");
    ws.onmessage = ev => { done("read: " + ev.data.slice(0, 80)); ws.close(); };
    ws.onclose = ev => done("closed " + ev.code);
  });
  await new Promise(r => setTimeout(r, 500));  // the form's post
  window.results = out;
})();
</script></body></html>"""


def serve_page(text):
    """Another origin: the attacker's page on a port of its own."""

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = text.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def raw(port, data, source="127.0.0.1"):
    s = socket.create_connection(("127.0.0.1", port), timeout=20, source_address=(source, 0))
    s.sendall(data)
    return s


def status_of(port, request, source="127.0.0.1"):
    with raw(port, request, source) as s:
        reply = b""
        while b"\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                break
            reply += chunk
    return int(reply.split(b" ")[1]) if reply else None


class OriginTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.cams = Cameras()
        cls.cam = cls.cams.add(
            answers={**HEALTHY, 0x1D02: ['=HYPERLINK("http://evil.example","x")']}, name="@SUM(1+1)"
        )
        cls.st = Station(
            plan_text([{"test": "temp-main"}], aging=False), [("A", "127.0.0.1:%d" % cls.cam.port)]
        ).start()

    @classmethod
    def tearDownClass(cls):
        cls.st.stop()
        cls.cams.close()

    def request(self, path, headers=None, data=None):
        req = urllib.request.Request(self.st.url + path, data=data, headers=headers or {})
        try:
            with urllib.request.urlopen(req, timeout=30) as r:
                return r.status, dict(r.headers), r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, dict(e.headers), e.read().decode()

    def setUp(self):
        self.sessions = self.cam.sessions

    def assert_untouched(self):
        """No unit started by the test's attacks."""
        self.assertFalse(self.st.slot("A")["serial"].startswith("EV"))
        self.assertEqual(self.cam.sessions, self.sessions)

    def test_a_page_elsewhere_can_neither_drive_nor_read_the_station(self):
        need_browser()
        page = serve_page(ATTACK % {"station": self.st.url})
        self.addCleanup(page.server_close)
        self.addCleanup(page.shutdown)
        profile = tempfile.mkdtemp(prefix="t1origin-profile-")
        self.addCleanup(shutil.rmtree, profile, True)
        # The rebound name: the attacker's DNS now answers with the station's address.
        d = browser(profile, "900,700", ["--host-resolver-rules=MAP rebind.evil.example 127.0.0.1"])
        self.addCleanup(d.quit)
        d.get("http://127.0.0.1:%d/" % page.server_address[1])
        got = wait_for("the attack page's results", lambda: d.execute_script("return window.results"), 60)
        os.makedirs(ARTIFACTS, exist_ok=True)
        d.save_screenshot(os.path.join(ARTIFACTS, "1-attack-page.png"))
        self.assertEqual(got["nocors"], "sent")  # the browser sends it; the station refuses it
        self.assertTrue(got["json"].startswith("blocked"), got["json"])
        self.assertTrue(got["read"].startswith("blocked"), got["read"])
        self.assertTrue(got["ws"].startswith("closed"), got["ws"])
        self.assert_untouched()

        d.get("http://rebind.evil.example:%d/api/state" % self.st.port)
        text = d.find_element("tag name", "body").text
        d.save_screenshot(os.path.join(ARTIFACTS, "2-rebound-name.png"))
        self.assertIn("is not a name of this station", text)
        self.assertNotIn("slots", text)
        # The station's own page, under its own name, works.
        d.get(self.st.url + "/")
        wait_for("the panel", lambda: "up" in d.find_element("id", "link").get_attribute("class"), 30)

    def test_host_and_origin(self):
        port = self.st.port
        cases = [
            # (headers, status)
            ({"Host": "rebind.evil.example:%d" % port}, 421),
            ({"Host": "127.0.0.1:%d" % (port + 1)}, 421),
            ({"Host": "127.0.0.2:%d" % port}, 421),
            ({"Host": "localhost:%d" % port}, 200),
            ({"Origin": "http://evil.example"}, 403),
            ({"Origin": "null"}, 403),
            ({"Origin": "http://127.0.0.1:%d" % (port + 1)}, 403),
            ({"Origin": "http://127.0.0.1:%d" % port}, 200),
            ({"Origin": "http://localhost:%d" % port, "Host": "localhost:%d" % port}, 200),
        ]
        for headers, status in cases:
            with self.subTest(headers=headers):
                got, _, body = self.request("/api/state", headers)
                self.assertEqual(got, status, body)
                if status != 200:
                    self.assertNotIn("slots", body)
        ws = (
            "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
            "Sec-WebSocket-Version: 13\r\nOrigin: %s\r\n\r\n"
        )
        self.assertEqual(status_of(port, (ws % (port, "http://evil.example")).encode()), 403)
        self.assertEqual(status_of(port, (ws % (port, "http://127.0.0.1:%d" % port)).encode()), 101)
        # Writes: JSON objects only, bounded.
        post = "/api/slots/A/answer"
        for ctype, body, status in [
            ("text/plain", b'{"yes": true}', 415),
            ("application/x-www-form-urlencoded", b"yes=1", 415),
            ("application/json", b"[" * 60000, 400),
            ("application/json", b"[" * (1 << 20), 413),
            ("application/json", b"[1]", 400),
        ]:
            with self.subTest(ctype=ctype, size=len(body)):
                self.assertEqual(self.request(post, {"Content-Type": ctype}, body)[0], status)
        self.assert_untouched()

    def test_every_answer_says_where_it_may_be_shown(self):
        for path, headers in [
            ("/", {}),
            ("/api/state", {}),
            ("/static/panel.js", {}),
            ("/results", {}),
            ("/no/such/page", {}),
            ("/api/state", {"Host": "evil.example"}),
        ]:
            with self.subTest(path=path, headers=headers):
                _, got, _ = self.request(path, headers)
                for k, v in webguard.SECURITY_HEADERS.items():
                    self.assertEqual(got.get(k), v)

    def test_csv_cells_that_would_be_formulas_are_text(self):
        self.assertTrue(self.st.start_unit("A", "FM123456")["ok"])
        self.st.wait_done("A")
        csv_text = self.request("/results/export.csv")[2]
        row = csv_text.splitlines()[1]
        self.assertIn("'@SUM(1+1) 1d02", row)
        self.assertIn('\'=HYPERLINK(""http://evil.example"",""x"")', row)
        self.assertNotIn(",=", row)
        self.assertNotIn(",@", row)

    def test_half_sent_requests_neither_lock_out_the_panel_nor_stay(self):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        want = min(hard, 4096)
        if soft < want:
            resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))
        port = self.st.port
        head = b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % port
        slow = []
        self.addCleanup(lambda: [s.close() for s in slow])
        for _ in range(1000):  # from one client of the line's network
            try:
                slow.append(raw(port, head, "127.0.0.2"))
            except OSError:
                pass
        body = raw(
            port,
            b"POST /api/slots/A/answer HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
            b"Content-Type: application/json\r\nContent-Length: 100\r\n\r\n{" % port,
            "127.0.0.3",
        )
        slow.append(body)
        # A whole request with the head of the next one behind it.
        pipelined = raw(
            port,
            b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
            b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % (port, port),
            "127.0.0.5",
        )
        slow.append(pipelined)
        # The operator's panel still answers, at once.
        self.assertEqual(self.request("/api/state")[0], 200)
        self.assertEqual(
            status_of(port, b"GET /api/state HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % port, "127.0.0.4"), 200
        )

        def closed(s):
            s.settimeout(0.01)
            try:
                return s.recv(1) == b""
            except socket.timeout:
                return False
            except OSError:
                return True

        deadline = webguard.HEADER_SECONDS + 10
        wait_for(
            "the half-sent requests closed by the station",
            lambda: all(closed(s) for s in slow[:-2]),
            deadline,
            0.5,
        )
        body.settimeout(deadline)
        self.assertIn(b" 408 ", body.recv(4096))
        pipelined.settimeout(deadline)
        reply = b""
        while True:  # the first answer, then the station's close
            chunk = pipelined.recv(65536)
            if not chunk:
                break
            reply += chunk
        self.assertEqual(reply.count(b"HTTP/1.1 200 OK"), 1)
        self.assert_untouched()


if __name__ == "__main__":
    main_or_skip()
