"""The studio against other pages and programs, from a real browser: a page
on another origin (served here on a second loopback port) tries to change
the studio's lens with no-cors text/plain and form posts, to read its
answers, and to frame it; a page reached by a rebinding DNS name tries to
read it; 40 trickling connections try to stall it while a person uses it;
clients on four loopback addresses, none past its own cap, together pass
the cap on all connections.

Without selenium or chromium the browser tests skip, and so does the cap
test where this machine cannot send from the other loopback addresses.
"""

import http.server
import json
import os
import select
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_browser_test import ARTIFACTS, Studio, browser, start_fixture, wait_for  # noqa: E402
import testmain  # noqa: E402 (on the path studio_browser_test puts it on)

REBIND = "rebind.evil.example"


class AttackerPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!DOCTYPE html><html><body><h1>an ordinary page elsewhere</h1></body></html>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class StudioSafetyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_fixture(cls, "studio-safety-")
        os.makedirs(ARTIFACTS, exist_ok=True)
        cls.attacker = http.server.ThreadingHTTPServer(("127.0.0.1", 0), AttackerPage)
        threading.Thread(target=cls.attacker.serve_forever, daemon=True).start()
        cls.addClassCleanup(cls.attacker.server_close)
        cls.addClassCleanup(cls.attacker.shutdown)
        profile = tempfile.mkdtemp(prefix="studio-profile-")
        cls.addClassCleanup(shutil.rmtree, profile, True)
        cls.d = browser(profile, resolve=REBIND)
        cls.addClassCleanup(cls.d.quit)

    def setUp(self):
        self.studio = Studio(self.picture)
        self.addCleanup(self.stop_studio)
        self.port = int(self.studio.url.rsplit(":", 1)[1].strip("/"))

    def stop_studio(self):
        self.studio.stop()
        self.studio.log.close()

    def js_async(self, script, *args):
        return self.d.execute_async_script(script, *args)

    def open_studio_tab(self):
        self.d.get(self.studio.url)
        wait_for(
            "the studio's view",
            lambda: self.d.execute_script(
                "const i = document.getElementById('view'); return i.dataset.state === 'final'"
                " && !studio.busy;"
            ),
        )

    def lens_of_tab(self):
        return self.d.execute_script("return [studio.source.lens.max_fov, studio.source.lens.max_radius]")

    def test_a_page_on_another_origin_neither_drives_nor_reads_the_studio(self):
        self.open_studio_tab()
        session = self.d.execute_script("return sessionStorage.getItem('studio-session')")
        before = self.lens_of_tab()
        evil = "http://127.0.0.1:%d/" % self.attacker.server_address[1]
        self.d.get(evil)
        lens = (
            '{"projection_mode": 0, "max_fov": 120, "max_radius": 300, "pre_main_width": 2048, '
            '"pre_main_height": 2048, "lens_center_x": 1024, "lens_center_y": 1024, "focal_length": 0}'
        )
        results = self.js_async(
            """
            const [studio, lens, session, done] = arguments;
            const out = {};
            const tries = [
              ['no-cors text/plain lens', () => fetch(studio + 'api/lens?session=' + session,
                  {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'}, body: lens})],
              ['no-cors picture upload', () => fetch(studio + 'api/source?name=x.png',
                  {method: 'POST', mode: 'no-cors', body: new Blob(['\\x89PNG'], {type: 'text/plain'})})],
              ['cors JSON session', () => fetch(studio + 'api/session',
                  {method: 'POST', headers: {'Content-Type': 'application/json'}, body: '{}'})],
              ['cors read of the limits', () => fetch(studio + 'api/limits')],
              ['cors read with the session', () => fetch(studio + 'api/source',
                  {headers: {'X-Studio-Session': session}})],
            ];
            (async () => {
              for (const [name, f] of tries) {
                try {
                  const r = await f();
                  out[name] = r.type === 'opaque' ? 'opaque' : 'read ' + r.status + ' ' + (await r.text());
                } catch (e) { out[name] = 'blocked'; }
              }
              // A form posted into a hidden frame, as a page can without script rights there.
              const frame = document.createElement('iframe');
              frame.name = 'sink';
              document.body.appendChild(frame);
              const form = document.createElement('form');
              form.method = 'POST'; form.action = studio + 'api/lens';
              form.enctype = 'text/plain'; form.target = 'sink';
              const input = document.createElement('input');
              input.name = lens.slice(0, -1) + ', "x": "'; input.value = '"}';
              form.appendChild(input);
              document.body.appendChild(form);
              frame.onload = () => { out['form post'] = 'posted'; done(out); };
              form.submit();
            })();""",
            self.studio.url,
            lens,
            session,
        )
        # Nothing the other page tried could be read by it ...
        for name, got in results.items():
            self.assertIn(got, ("blocked", "opaque", "posted"), name + ": " + got)
        # ... and every write reached the studio only to be refused.
        log = self.studio.errors()
        origin = 'Origin "http://127.0.0.1:%d"' % self.attacker.server_address[1]
        # (the JSON one never got past its preflight)
        for what in ("POST /api/lens", "POST /api/source", "OPTIONS /api/session", "GET /api/limits"):
            self.assertIn(
                'refused %s from 127.0.0.1 (Host "127.0.0.1:%d", %s)' % (what, self.port, origin), log
            )
        self.assertEqual(log.count("refused POST /api/lens"), 2, log)  # the fetch and the form
        self.d.save_screenshot(os.path.join(ARTIFACTS, "safety-attacker-page.png"))
        # The studio's tab still has its lens, after a reload too.
        self.open_studio_tab()
        self.assertEqual(self.lens_of_tab(), before)
        # Its answers forbid framing, sniffing and outside scripts.
        with urllib.request.urlopen(self.studio.url, timeout=10) as r:
            self.assertEqual(r.headers["X-Frame-Options"], "DENY")
            self.assertEqual(r.headers["X-Content-Type-Options"], "nosniff")
            self.assertIn("frame-ancestors 'none'", r.headers["Content-Security-Policy"])
            self.assertIn("script-src 'self'", r.headers["Content-Security-Policy"])

    def test_a_rebinding_dns_name_reaches_nothing(self):
        self.d.get("http://%s:%d/" % (REBIND, self.port))
        body = json.loads(self.d.find_element("tag name", "body").text)
        self.assertIn('this studio does not answer to the host "%s:%d"' % (REBIND, self.port), body["error"])
        got = self.js_async(
            """const done = arguments[0];
            fetch('/api/limits').then(async (r) => done(r.status + ' ' + await r.text()))
              .catch((e) => done(String(e)));"""
        )
        self.assertTrue(got.startswith("421 "), got)
        self.d.save_screenshot(os.path.join(ARTIFACTS, "safety-rebinding.png"))

    def test_trickling_connections_neither_stall_it_nor_stay(self):
        self.open_studio_tab()
        # 40 connections from another client address, each sending its head
        # a byte at a time: 32 are let in, the rest are answered at once.
        head = ("GET /api/limits HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % self.port).encode()
        socks = []
        # They come in one burst, as to a studio too busy to take them one
        # by one: it is stopped meanwhile, so each must find room in its
        # listen queue (one that does not waits for its SYN to be sent
        # again, a second and more, while those let in go silent).
        os.kill(self.studio.proc.pid, signal.SIGSTOP)
        try:
            for _ in range(40):
                s = socket.socket()
                socks.append(s)
                s.settimeout(10)
                s.bind(("127.0.0.2", 0))
                s.connect(("127.0.0.1", self.port))
                s.send(head[:1])
        except socket.timeout:
            self.fail("connection %d of the burst found no room in the studio's listen queue" % len(socks))
        finally:
            os.kill(self.studio.proc.pid, signal.SIGCONT)
        refused = 0

        def answered():
            nonlocal refused
            for s in list(socks):
                s.settimeout(0.01)
                try:
                    first = s.recv(4096)
                except socket.timeout:
                    continue
                self.assertIn(b"503 Service Unavailable", first)
                self.assertIn(b'"error":"the studio has too many connections open; try again shortly"', first)
                refused += 1
                socks.remove(s)
                s.close()
            return refused >= 8

        wait_for("the connections past the cap answered", answered, 5)
        time.sleep(0.3)
        answered()  # and no more than those
        self.assertEqual((len(socks), refused), (32, 8))
        head = ("GET /api/limits HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Slow: " % self.port).encode()
        stop, replacing = threading.Event(), threading.Event()
        replacing.set()
        held = list(socks)

        def connect():
            s = socket.socket()
            s.bind(("127.0.0.2", 0))
            s.connect(("127.0.0.1", self.port))
            s.setblocking(False)
            return s

        def closed(s):
            try:
                return s.recv(4096) == b""
            except BlockingIOError:
                return False
            except OSError:
                return True

        def trickle():
            # Each held connection gets a byte of its head every half
            # second; while the page works, one the studio drops (its head
            # deadline) is replaced, so that 32 trickle all the while.
            for s in held:
                s.setblocking(False)
            i = 1
            while not stop.is_set():
                for k, s in enumerate(held):
                    if s is None:
                        continue
                    if closed(s):
                        s.close()
                        held[k] = None
                        if replacing.is_set():
                            held[k] = connect()
                            held[k].send(head[:1])
                        continue
                    try:
                        s.send(head[i % len(head) : i % len(head) + 1])
                    except OSError:
                        pass
                i += 1
                stop.wait(0.5)

        t = threading.Thread(target=trickle, daemon=True)
        t.start()
        try:
            # A person goes on using the studio meanwhile.
            self.d.execute_script("document.getElementById('pan').value = '25';")
            from selenium.webdriver.support.ui import Select

            Select(self.d.find_element("id", "kind")).select_by_value("sub-angle")
            wait_for(
                "the view while others trickle",
                lambda: self.d.execute_script(
                    "const i = document.getElementById('view'); return i.dataset.state === 'final'"
                    " && !studio.busy"
                    " && studio.views[0].mode === 'wall-sub-angle';"
                ),
                30,
            )
            self.assertEqual(self.d.execute_script("return document.getElementById('error').hidden"), True)
            # Their heads have a deadline: each is closed by the studio.
            replacing.clear()
            wait_for("the tricklers closed", lambda: all(s is None for s in held), 30)
        finally:
            stop.set()
            t.join()
            for s in held:
                if s is not None:
                    s.close()
        self.d.save_screenshot(os.path.join(ARTIFACTS, "safety-trickle.png"))


class StudioConnectionCapTest(unittest.TestCase):
    """The cap on all connections (64), apart from the per-client one (32):
    four client addresses each stay well within their own, and together
    pass the whole studio's. No browser: raw sockets and the page's GET."""

    CLIENTS = ["127.0.0.%d" % k for k in range(2, 6)]
    PER_CLIENT = 17  # 4 x 17 = 68: four past the 64 allowed, each client far below its 32

    def setUp(self):
        for addr in self.CLIENTS:
            s = socket.socket()
            try:
                s.bind((addr, 0))
            except OSError as e:
                raise unittest.SkipTest(
                    "cannot send from %s here (%s): the cap test needs 127.0.0.2-5" % (addr, e)
                )
            finally:
                s.close()
        self.studio = Studio()
        self.addCleanup(self.studio.log.close)
        self.addCleanup(self.studio.stop)
        self.port = int(self.studio.url.rsplit(":", 1)[1].strip("/"))
        self.head = ("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n" % self.port).encode()

    def get_page(self):
        """The page's status and body, as a browser would ask for it."""
        with urllib.request.urlopen(self.studio.url, timeout=10) as r:
            return r.status, r.read()

    def test_connections_past_the_cap_on_all_are_answered_at_once_and_the_page_comes_back(self):
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        # Interleaved, as four busy clients would come; each sends the start
        # of a head and holds on (its head deadline is 10 s, far beyond this
        # test), so that every connection let in stays open.
        for _ in range(self.PER_CLIENT):
            for addr in self.CLIENTS:
                s = socket.socket()
                held.append(s)
                s.settimeout(10)
                s.bind((addr, 0))
                s.connect(("127.0.0.1", self.port))
                s.send(self.head[:1])
        # A connection is refused only while 64 are open, and none of those
        # closes before its deadline: once four answers have come, all 68
        # have been judged, the other 64 are in, and no further answer comes.
        answers = {}

        def four_answered():
            readable, _, _ = select.select([s for s in held if s not in answers], [], [], 0.05)
            for s in readable:
                answers[s] = s.recv(4096)
            return len(answers) >= 4

        wait_for("the four connections past the cap answered", four_answered, 10)
        for s, first in answers.items():
            self.assertIn(b"HTTP/1.1 503 Service Unavailable", first, first)
            self.assertIn(b'"error":"the studio has too many connections open; try again shortly"', first)
        self.assertEqual(len(answers), 4)
        quiet, _, _ = select.select([s for s in held if s not in answers], [], [], 0)
        self.assertEqual(quiet, [], "a connection let in was answered or closed")
        # The cap holds for everyone: the page itself, asked from 127.0.0.1.
        with self.assertRaises(urllib.error.HTTPError) as refused:
            self.get_page()
        self.assertEqual(refused.exception.code, 503)
        self.assertIn(b"too many connections", refused.exception.read())
        # Once the clients let go, the studio serves the page again.
        for s in held:
            s.close()
        held.clear()

        def served():
            try:
                return self.get_page()[0] == 200
            except urllib.error.HTTPError as e:
                if e.code != 503:
                    raise
                return False

        wait_for("the page served again", served, 10)
        status, body = self.get_page()
        self.assertIn(b"<title>Dewarp studio</title>", body)


if __name__ == "__main__":
    testmain.main([sys.argv[0], "-v"] + sys.argv[1:])
