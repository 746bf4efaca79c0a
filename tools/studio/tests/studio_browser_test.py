"""The dewarp studio as a person uses it, in headless chromium: the demo
picture loads; for every lens kind (each model, the built-in table, a table
of its own, a lens file) the view shown is what the page's own dewarp-view
command line renders, to the bit, and its C calls, compiled into a host of
the library, make the very records the studio ran; drags are measured in
the picture's pixels in every mounting and mode (a sub-region turned by
its own angles or ROI, a normal or panorama view zoomed and moved as
shown), the wheel zooms about the pointer, the arrow keys nudge; two tabs
keep their own pictures and lenses; every bad input is refused in words
and a reload finds the studio as it was; an upload too large and an
expired session are said so; A/B, the lens-fit handles, presets, PNG and a
clip of a PTZ path; a box drawn on the view maps onto the fisheye and
back; the layouts; a generated clip plays.

Screenshots go to $STUDIO_ARTIFACTS; without selenium or chromium the test
skips (exit 77).
"""

import base64
import json
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request
import zlib

BIN = os.environ.get("STUDIO_BIN", os.path.join(os.path.dirname(__file__), "../../../build/tools"))
SOURCE_DEWARP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "dewarp")
sys.path.insert(
    0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "sim", "testkit")
)
import chromium  # noqa: E402
import testmain  # noqa: E402

ARTIFACTS = os.environ.get("STUDIO_ARTIFACTS") or tempfile.mkdtemp(prefix="studio-artifacts-")

try:
    from selenium import webdriver
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import Select
except ImportError:
    webdriver = None


def wait_for(what, cond, timeout=60.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            v = cond()
            if v:
                return v
        except Exception:  # the page may be between states
            pass
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def browser(profile, downloads=None, resolve=None):
    """Headless chromium; downloads land in `downloads`; `resolve` maps a
    host name to loopback, as a rebinding DNS server would."""
    extra = ["--force-device-scale-factor=1"]
    if resolve:
        extra.append("--host-resolver-rules=MAP %s 127.0.0.1" % resolve)
    return chromium.start(profile, size="1700,1000", extra=extra, downloads=downloads)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def png_header_only(width, height):
    """A PNG whose header claims width x height and that holds no pixels:
    a huge picture costs nothing to send, and must be refused unread."""

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", ihdr)
        + chunk(b"IDAT", zlib.compress(b"\0" * 64))
        + chunk(b"IEND", b"")
    )


class Studio:
    """dewarp-studio on a free loopback port, stopped with the test."""

    def __init__(self, *args):
        # Its standard error goes to a file: read at the end, so that a
        # memory error of a sanitizer build fails the test that caused it.
        self.log = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(
            [os.path.join(BIN, "dewarp-studio"), "--port", "0", *args],
            stdout=subprocess.PIPE,
            stderr=self.log,
            text=True,
        )
        line = self.proc.stdout.readline()
        if not line.startswith("dewarp-studio: http://"):
            self.stop()
            raise AssertionError("studio did not start: " + line + self.errors())
        self.url = line.split(" ", 1)[1].strip()

    def get(self, path, session=""):
        req = urllib.request.Request(self.url + path.lstrip("/"), headers={"X-Studio-Session": session})
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, r.read()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()

    def errors(self):
        self.log.seek(0)
        return self.log.read()


def start_fixture(cls, prefix):
    """What every studio test class starts from: a browser to drive (else
    the class skips), a folder of its own, the generated wall room."""
    why = chromium.missing()
    if why:
        raise unittest.SkipTest(why)
    cls.work = tempfile.mkdtemp(prefix=prefix)
    cls.addClassCleanup(shutil.rmtree, cls.work, True)
    cls.picture = os.path.join(cls.work, "room.png")
    subprocess.run(
        [os.path.join(BIN, "dewarp-scene"), "--mount", "wall", "--samples", "1", cls.picture], check=True
    )


class StudioTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        start_fixture(cls, "studio-test-")
        cls.clip = os.path.join(cls.work, "clip.mp4")
        subprocess.run(
            [
                os.path.join(BIN, "dewarp-scene"),
                "--mount",
                "ceiling",
                "--size",
                "512x512",
                "--samples",
                "1",
                "--video",
                cls.clip,
                "--frames",
                "12",
                "--turn",
                "2",
            ],
            check=True,
        )
        scene = os.path.join(BIN, "dewarp-scene")
        cls.ceiling = os.path.join(cls.work, "ceiling-room.png")
        subprocess.run([scene, "--mount", "ceiling", "--samples", "1", cls.ceiling], check=True)
        cls.desktop = os.path.join(cls.work, "desktop-room.png")
        subprocess.run([scene, "--mount", "desktop", "--samples", "1", cls.desktop], check=True)
        # A table lens of its own, off-centre on a picture that is not square.
        cls.table_pic = os.path.join(cls.work, "table-wall.png")
        cls.table = os.path.join(cls.work, "t.txt")
        subprocess.run(
            [
                scene,
                "--mount",
                "wall",
                "--size",
                "1600x1200",
                "--projection",
                "lut",
                "--radius",
                "540",
                "--fov",
                "190",
                "--center",
                "790,610",
                "--samples",
                "1",
                "--write-lut",
                cls.table,
                cls.table_pic,
            ],
            check=True,
        )
        cls.downloads = os.path.join(cls.work, "downloads")
        os.makedirs(cls.downloads)
        os.makedirs(ARTIFACTS, exist_ok=True)
        # One browser for every test: starting chromium costs seconds, and a
        # page loaded from a fresh studio (a new port, so a new origin)
        # starts from nothing the last test left.
        profile = tempfile.mkdtemp(prefix="studio-profile-")
        cls.addClassCleanup(shutil.rmtree, profile, True)
        cls.d = browser(profile, downloads=cls.downloads)
        cls.addClassCleanup(cls.d.quit)

    def setUp(self):
        # A studio of its own per test: what one test uploads or sets (a
        # clip, a lens) stays on the server and must not reach the next.
        self.start_studio()

    def start_studio(self, *args):
        self.studio = Studio(self.picture, *args)
        self.addCleanup(self.check_studio_exit, self.studio)
        self.d.get(self.studio.url)
        self.settled()

    # -- helpers

    def check_studio_exit(self, studio):
        studio.stop()
        log = studio.errors()
        studio.log.close()
        self.assertNotIn("Sanitizer", log, log)
        self.assertNotIn("runtime error", log, log)
        self.assertEqual(studio.proc.returncode, 0, "the studio did not stop cleanly:\n" + log)

    def shot(self, name):
        self.d.save_screenshot(os.path.join(ARTIFACTS, name + ".png"))

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def settled(self):
        """The frame shown is the PNG of the current parameters, and the
        view's information has come."""
        wait_for(
            "the settled view",
            lambda: self.js(
                "const i = document.getElementById('view');"
                "return i.dataset.state === 'final' && i.dataset.views === JSON.stringify(studio.views)"
                " && !studio.busy"
                " && !studio.pending;"
            ),
        )

    def session(self):
        return self.js("return sessionStorage.getItem('studio-session')")

    def error_text(self):
        e = self.d.find_element(By.ID, "error")
        return "" if e.get_attribute("hidden") else e.text

    def wait_error(self, words):
        try:
            return wait_for(
                "the message '%s'" % words, lambda: words in self.error_text() and self.error_text(), 30
            )
        except AssertionError:
            raise AssertionError(
                "the message '%s' did not come; the page says '%s'" % (words, self.error_text())
            )

    def choose(self, elem_id, value):
        Select(self.d.find_element(By.ID, elem_id)).select_by_value(value)

    def type_into(self, elem_id, text):
        e = self.d.find_element(By.ID, elem_id)
        e.clear()
        e.send_keys(text)
        self.js("arguments[0].dispatchEvent(new Event('change'))", e)

    def drag_on_view(self, x0, y0, x1, y1, steps=8):
        """Drags between two points of the frame (output pixels)."""
        ov = self.d.find_element(By.ID, "overlay")
        scale = ov.size["width"] / self.js("return studio.frame.w")
        # Offsets from the element's centre, as selenium 4 moves.
        cx, cy = ov.size["width"] / 2, ov.size["height"] / 2
        a = ActionChains(self.d, duration=20)
        a.move_to_element_with_offset(ov, int(x0 * scale - cx), int(y0 * scale - cy)).click_and_hold()
        for k in range(1, steps + 1):
            x = x0 + (x1 - x0) * k / steps
            y = y0 + (y1 - y0) * k / steps
            a.move_to_element_with_offset(ov, int(x * scale - cx), int(y * scale - cy))
        a.release().perform()

    # -- tests

    def test_drag_turns_the_view_and_the_page_shows_the_engine_models_render(self):
        self.choose("kind", "sub-angle")
        self.settled()
        before = self.js("return [Number(studio.views[0].pan), Number(studio.views[0].tilt)]")
        self.drag_on_view(640, 360, 480, 300)
        self.settled()
        after = self.js("return [studio.views[0].pan, studio.views[0].tilt]")
        self.assertNotEqual(before, after, "the drag did not turn the view")
        self.assertGreater(after[0], before[0], "dragging the picture left looks right")
        self.assertEqual(self.error_text(), "")
        self.shot("drag")
        diff, cmd = self.reproduce(self.picture, "drag")
        self.assertEqual(diff, 0, cmd)

        # The wheel zooms in, and the result still matches.
        ov = self.d.find_element(By.ID, "overlay")
        ActionChains(self.d).scroll_to_element(ov).perform()
        self.js(
            "arguments[0].dispatchEvent(new WheelEvent('wheel', {deltaY: -300, clientX:"
            " arguments[0].getBoundingClientRect().left + 100,"
            " clientY: arguments[0].getBoundingClientRect().top + 100, bubbles: true, cancelable: true}))",
            ov,
        )
        self.settled()
        self.assertGreater(self.js("return studio.views[0].zoom_num / studio.views[0].zoom_denom"), 1.2)
        diff, cmd = self.reproduce(self.picture, "zoom")
        self.assertEqual(diff, 0, cmd)

    def test_click_on_the_fisheye_centres_the_view_there(self):
        fe = self.d.find_element(By.ID, "fisheye")
        scale = self.js("return studio.fishScale()")
        # A point of the room left of and above the lens centre.
        target = (1024 - 400, 1024 - 150)
        ActionChains(self.d).move_to_element_with_offset(
            fe, int(target[0] * scale - fe.size["width"] / 2), int(target[1] * scale - fe.size["height"] / 2)
        ).click().perform()
        self.settled()
        v = self.js("return studio.views[0]")
        self.assertEqual(v["mode"], "wall-sub-roi")
        self.assertAlmostEqual(v["roi_x"], -400, delta=3)
        self.assertAlmostEqual(v["roi_y"], -150, delta=3)
        # The view's centre maps back onto the clicked point.
        c = self.js(
            """return fetch('/api/map', {method: 'POST', headers: {'Content-Type': 'application/json',
            'X-Studio-Session': sessionStorage.getItem('studio-session')},
            body: JSON.stringify({view: studio.views[0],
            direction: 'to_fisheye', points: [[studio.views[0].width / 2, studio.views[0].height / 2]]})})
            .then(r => r.json())"""
        )
        self.assertAlmostEqual(c["points"][0][0], target[0], delta=3)
        self.assertAlmostEqual(c["points"][0][1], target[1], delta=3)

    def test_a_box_on_the_view_maps_onto_the_fisheye_and_back(self):
        self.choose("kind", "sub-angle")
        self.type_into("pan", "25")
        self.settled()
        self.js("document.getElementById('show-grid').click()")
        self.choose("tool", "box")
        self.drag_on_view(300, 200, 900, 520)
        wait_for(
            "the box on the fisheye",
            lambda: self.js("return studio.shapes.fisheye && studio.shapes.fisheye.length"),
        )
        fish = self.js("return studio.shapes.fisheye")
        self.assertTrue(all(p is not None for p in fish))
        # The view pans right: the outline lies mostly right of the centre.
        xs = [p[0] for p in fish]
        self.assertGreater(sum(xs) / len(xs), 1024 + 100)
        self.d.find_element(By.ID, "map-back").click()
        wait_for(
            "the box back on the view",
            lambda: self.js("return studio.shapes.back && studio.shapes.back.length"),
        )
        view, back = self.js("return [studio.shapes.view, studio.shapes.back]")
        self.assertEqual(len(view), len(back))
        worst = max(abs(a[0] - b[0]) + abs(a[1] - b[1]) for a, b in zip(view, back))
        self.assertLess(worst, 0.5)
        self.shot("box")

    def test_layouts_render_their_views_and_offer_each_views_calls(self):
        for layout, count in (("quad", 4), ("pano-ptz", 3)):
            self.choose("layout", layout)
            self.settled()
            self.assertEqual(self.js("return studio.views.length"), count)
            self.assertEqual(self.error_text(), "")
            self.shot("layout-" + layout)
            if layout == "quad":
                # Upright on the wall: the top row looks above the horizon
                # (the centre of its view lies above the lens centre on the
                # fisheye, where the room's ceiling is), the bottom row below.
                for i, above in ((0, True), (1, True), (2, False), (3, False)):
                    v = self.js("return studio.views[%d]" % i)
                    st, j = self.api(
                        "/api/map",
                        {"view": v, "direction": "to_fisheye", "points": [[v["width"] / 2, v["height"] / 2]]},
                    )
                    self.assertEqual(j["points"][0][1] < 1024, above, (i, j))
        # Picking the second PTZ view selects it: its command and C calls.
        v = self.js("return studio.views[2]")
        self.drag_on_view(
            v["x"] + v["width"] / 2,
            v["y"] + v["height"] / 2,
            v["x"] + v["width"] / 2 + 1,
            v["y"] + v["height"] / 2,
        )
        wait_for("the third view selected", lambda: self.js("return studio.sel") == 2)
        self.settled()
        c = self.d.find_element(By.ID, "c-calls").get_attribute("textContent")
        self.assertIn("fisheye_wall_subregion_angle(&region, &angle, vectors, &roi_out)", c)
        self.assertIn("warp_region_t region = {%d, %d, %d, %d" % (v["width"], v["height"], v["x"], v["y"]), c)
        # Its command renders it alone: the same as its rectangle of the frame.
        diff, cmd = self.reproduce(
            self.picture, "layout-view", {k: v[k] for k in ("x", "y", "width", "height")}
        )
        self.assertEqual(diff, 0, cmd)
        # A double panorama shows two sides of a room seen from above or below.
        self.choose("layout", "double-pano")
        self.wait_error("needs a ceiling or desktop mounting")
        self.open_picture(self.ceiling)
        self.choose("layout", "double-pano")
        self.settled()
        self.assertEqual([v["orientation"] for v in self.js("return studio.views")], [1, 3])
        self.shot("layout-double-pano")

    def upload(self, elem_id, path):
        self.d.find_element(By.ID, elem_id).send_keys(path)

    def open_picture(self, path):
        """Opens a picture with the page's file button; its first view shown."""
        name = os.path.basename(path)
        self.upload("source-file", path)
        wait_for("the picture " + name, lambda: name in self.d.find_element(By.ID, "source-name").text)
        self.settled()

    def each_mounting(self):
        """Each mounting in turn, the generated room seen from it open."""
        for mount, picture in (("wall", self.picture), ("ceiling", self.ceiling), ("desktop", self.desktop)):
            self.open_picture(picture)
            self.choose("mount", mount)
            yield mount

    def test_bad_input_gets_a_clear_message_and_the_studio_keeps_serving(self):
        self.choose("kind", "sub-angle")
        self.settled()
        files = {
            "notes.txt": b"this is not a picture\n",
            "huge.png": png_header_only(40000, 30000),
            "broken.mp4": b"\x00\x00\x00\x18ftypmp42" + b"\x17" * 2000,
        }
        expect = {
            "notes.txt": "notes.txt: not a PNG or JPEG picture, nor a video",
            "huge.png": "unsupported picture size 40000x30000",
            "broken.mp4": "broken.mp4: not a PNG or JPEG picture, nor a video",
        }
        for name, data in files.items():
            path = os.path.join(self.work, name)
            with open(path, "wb") as f:
                f.write(data)
            self.upload("source-file", path)
            self.wait_error(expect[name])
            self.shot("bad-" + name.replace(".", "-"))
            self.assertEqual(self.studio.get("/api/source", self.session())[0], 200)
        # The picture loaded before is still the one shown.
        self.assertIn("room.png", self.d.find_element(By.ID, "source-name").text)

        # The library's own refusals, word for word.
        for field, value, words in (
            ("pan", "NaN", "[Wall Subregion by Angle] Pan degree [nan] is out of the range [-90, 90]."),
            ("tilt", "120", "[Wall Subregion by Angle] Tilt degree [120.0] is out of the range [-90, 90]."),
            (
                "zoom",
                "0.5",
                "[Wall Subregion by Angle] Zoom 50/100 should be no less than 1. Only support zoom in.",
            ),
        ):
            self.type_into(field, value)
            self.wait_error(words)
            self.type_into(field, "1" if field == "zoom" else "0")
            self.settled()
            self.assertEqual(self.error_text(), "")
        self.type_into("lens-radius", "0")
        self.d.find_element(By.ID, "lens-apply").click()
        self.wait_error(
            'lens: "max_radius" must be above 0 for the equidistant and stereographic models, got 0'
        )
        self.shot("bad-radius")
        self.type_into("lens-radius", "1024")
        self.d.find_element(By.ID, "lens-apply").click()
        self.settled()
        self.assertEqual(self.error_text(), "")
        # A panorama wider than the library takes.
        self.choose("kind", "panorama")
        self.type_into("range", "200")
        self.wait_error("Horizontal range [200.0] must be in the range (0, 180]")

    def test_a_radius_table_file_sets_the_table_model_and_a_bad_one_is_refused(self):
        lut = os.path.join(self.work, "lut.txt")
        subprocess.run(
            [
                os.path.join(BIN, "dewarp-scene"),
                "--projection",
                "lut",
                "--write-lut",
                lut,
                "--size",
                "64x64",
                "--radius",
                "1024",
                os.path.join(self.work, "unused.png"),
            ],
            check=True,
        )
        self.upload("lut-file", lut)
        wait_for("the table model", lambda: self.js("return studio.source.lens.projection_mode") == 2)
        self.settled()
        self.assertEqual(self.error_text(), "")
        self.assertGreater(int(self.d.find_element(By.ID, "lens-focal").get_attribute("value")), 0)
        # A table that does not reach half the field of view would be read
        # past its end by the library: refused before it gets there.
        short = os.path.join(self.work, "short-lut.txt")
        with open(short, "w") as f:
            f.write("# focal length 700\n0 12 25 37 49\n")
        self.upload("lut-file", short)
        self.wait_error('short-lut.txt: "radius_lut" has 5 entries; max_fov 185 needs 93 (degrees 0 to 92)')
        # One that falls somewhere: the library's own words.
        with open(lut) as f:
            values = [v for v in f.read().split("\n", 1)[1].split()]
        values[3] = "20"
        bad = os.path.join(self.work, "bad-lut.txt")
        with open(bad, "w") as f:
            f.write("# focal length 700\n" + " ".join(values) + "\n")
        self.upload("lut-file", bad)
        self.wait_error(
            'bad-lut.txt: "radius_lut" must grow with every degree: degree 3 has 20, degree 2 has'
        )

    def test_a_generated_clip_plays_through_the_view(self):
        self.upload("source-file", self.clip)
        wait_for("the clip", lambda: "video" in self.d.find_element(By.ID, "source-name").text)
        self.choose("mount", "ceiling")
        self.choose("kind", "panorama")
        self.settled()
        self.d.find_element(By.ID, "play").click()
        frames = set()

        def seen():
            t = self.d.find_element(By.ID, "frame-no").text
            if t:
                frames.add(int(t.split()[1]))
            return len(frames) >= 6

        wait_for("six frames played", seen)
        self.shot("video")
        self.d.find_element(By.ID, "play").click()
        self.settled()
        self.assertEqual(self.error_text(), "")

    # -- what the page shows is what its command line renders

    def api(self, path, body=None, headers=None):
        """A request from the page, with its session: [status, JSON or text]."""
        return self.d.execute_async_script(
            """
            const [path, body, extra, done] = arguments;
            const headers = Object.assign({'X-Studio-Session': sessionStorage.getItem('studio-session')},
              extra || {});
            const opts = {headers};
            if (body !== null) {
              opts.method = 'POST';
              opts.body = typeof body === 'string' ? body : JSON.stringify(body);
              if (!headers['Content-Type']) headers['Content-Type'] = 'application/json';
            }
            fetch(path, opts).then(async (r) => {
              const t = await r.text();
              let j = t;
              try { j = JSON.parse(t); } catch (e) { /* text */ }
              done([r.status, j]);
            }).catch((e) => done([0, String(e)]));""",
            path,
            body,
            headers,
        )

    def differing(self, reference_png, rect=None):
        """Channel values that differ between the view shown and a PNG (its
        rectangle `rect` of the frame when given), both decoded by the
        browser: 0 means the same picture to the bit."""
        data = "data:image/png;base64," + base64.b64encode(read_bytes(reference_png)).decode()
        return self.d.execute_async_script(
            """
            const [url, rect, done] = arguments;
            const shown = document.getElementById('shown');
            const ref = new Image();
            ref.onload = () => {
              const r = rect || {x: 0, y: 0, width: shown.width, height: shown.height};
              if (ref.width !== r.width || ref.height !== r.height) {
                done('size ' + ref.width + 'x' + ref.height);
                return;
              }
              const grab = (img, x, y) => {
                const c = document.createElement('canvas');
                c.width = r.width; c.height = r.height;
                const g = c.getContext('2d');
                g.drawImage(img, -x, -y);
                return g.getImageData(0, 0, r.width, r.height).data;
              };
              const a = grab(shown, r.x, r.y), b = grab(ref, 0, 0);
              let n = 0;
              for (let i = 0; i < a.length; i += 4)
                for (let k = 0; k < 3; ++k) if (a[i + k] !== b[i + k]) ++n;
              done(n);
            };
            ref.onerror = () => done('reference did not decode');
            ref.src = url;""",
            data,
            rect,
        )

    def download(self, button_id, name):
        """Clicks a download button; the file it saved."""
        path = os.path.join(self.downloads, name)
        for f in os.listdir(self.downloads):
            os.unlink(os.path.join(self.downloads, f))
        self.d.find_element(By.ID, button_id).click()
        wait_for("the download " + name, lambda: os.path.exists(path) and os.path.getsize(path) > 0)
        time.sleep(0.2)
        return path

    C_HOST = r"""
#include <dewarp.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
void log_error(const char *tag, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    fprintf(stderr, "[%s] ", tag);
    vfprintf(stderr, fmt, ap);
    va_end(ap);
}
void log_info(const char *tag, const char *fmt, ...) { (void)tag; (void)fmt; }
void log_debug(const char *tag, const char *fmt, ...) { (void)tag; (void)fmt; }
void log_trace(const char *tag, const char *fmt, ...) { (void)tag; (void)fmt; }
static uint64_t h = 1469598103934665603ULL;
static void feed(int32_t x)
{
    for (int i = 0; i < 4; ++i) {
        h ^= ((uint32_t)x >> (8 * i)) & 255u;
        h *= 1099511628211ULL;
    }
}
int main(void)
{
@CALLS@
    if (n < 0) return 1;
    for (int k = 0; k < n; ++k) {
        const warp_vector_t *v = &vectors[k];
        const int32_t head[] = {v->input_width, v->input_height, v->input_offset_x, v->input_offset_y,
                                v->output_width, v->output_height, v->output_offset_x, v->output_offset_y,
                                (int32_t)v->rotate_flip};
        for (int i = 0; i < 9; ++i) feed(head[i]);
        const warp_map_t *maps[] = {&v->ver_map, &v->hor_map};
        for (int m = 0; m < 2; ++m) {
            feed(maps[m]->cols), feed(maps[m]->rows), feed(maps[m]->col_spacing), feed(maps[m]->row_spacing);
            if (maps[m]->addr && maps[m]->rows > 0)
                for (int i = 0; i < maps[m]->rows * WARP_MAP_MAX_COLS; ++i) feed(maps[m]->addr[i]);
        }
    }
    printf("%016llx\n", (unsigned long long)h);
    return 0;
}
"""

    def c_calls_make_the_records_shown(self, name):
        """Compiles the page's C calls for the selected view into a host of
        the library, as a developer copying them would, runs it, and
        compares the digest of the records it made (tables included) with
        that of the records the studio ran through the engine."""
        c = self.d.find_element(By.ID, "c-calls").get_attribute("textContent")
        src = os.path.join(self.work, name + ".c")
        exe = os.path.join(self.work, name + "-host")
        with open(src, "w") as f:
            f.write(self.C_HOST.replace("@CALLS@", c))
        lib = os.path.join(BIN, "..", "lib")
        subprocess.run(
            [
                "cc",
                "-std=c11",
                "-Wall",
                "-Werror",
                "-I",
                SOURCE_DEWARP,
                src,
                "-L",
                lib,
                "-ldewarp",
                "-lm",
                "-Wl,-rpath," + os.path.abspath(lib),
                "-o",
                exe,
            ],
            check=True,
        )
        got = subprocess.run([exe], check=True, capture_output=True, text=True).stdout.strip()
        want = self.js("return studio.info.views[studio.sel].records_digest")
        self.assertEqual(got, want, c)

    def reproduce(self, picture, name, rect=None):
        """Runs the page's command line for the selected view on `picture`,
        with the lens file the page offers when the command names one; the
        number of channel values that differ from the view shown."""
        cmd = self.d.find_element(By.ID, "command").get_attribute("textContent")
        args = shlex.split(cmd)
        self.assertEqual(args[0], "dewarp-view", cmd)
        if "--lens" in args:
            i = args.index("--lens")
            args[i + 1] = self.download("lens-download", args[i + 1])
        out = os.path.join(self.work, name + ".png")
        subprocess.run(
            [os.path.join(BIN, "dewarp-view")] + args[1:-2] + [picture, out],
            check=True,
            stdout=subprocess.DEVNULL,
        )
        self.c_calls_make_the_records_shown(name)
        return self.differing(out, rect), cmd

    def set_lens_form(self, **fields):
        ids = {
            "model": "lens-projection",
            "fov": "lens-fov",
            "radius": "lens-radius",
            "cx": "lens-cx",
            "cy": "lens-cy",
            "focal": "lens-focal",
        }
        for k, v in fields.items():
            if k == "model":
                self.choose(ids[k], v)
            else:
                self.type_into(ids[k], str(v))
        self.d.find_element(By.ID, "lens-apply").click()

    def test_every_lens_kind_is_reproduced_to_the_bit_by_the_offered_command_line(self):
        self.choose("kind", "sub-angle")
        self.type_into("pan", "-33")
        self.type_into("tilt", "18")
        self.settled()
        lens_file = os.path.join(self.work, "own-lens.json")
        with open(lens_file, "w") as f:
            json.dump(
                {
                    "projection_mode": "stereographic",
                    "max_fov": 176.5,
                    "max_radius": 930,
                    "pre_main_width": 2048,
                    "pre_main_height": 2048,
                    "lens_center_x": 1011,
                    "lens_center_y": 1040,
                    "focal_length": 0,
                    "note": "made by this test",
                },
                f,
            )
        cases = [
            (
                "equidistant",
                lambda: self.set_lens_form(model="0", fov="190.25", radius=1010, cx=1030, cy=1010),
            ),
            ("stereographic", lambda: self.set_lens_form(model="1", fov=180, radius=990, cx=1024, cy=1024)),
            ("built-in table", lambda: self.set_lens_form(model="2", fov=185, radius=1000, focal=0)),
            ("lens file", lambda: self.upload("lens-file", lens_file)),
        ]
        for name, set_lens in cases:
            with self.subTest(lens=name):
                set_lens()
                self.settled()
                self.assertEqual(self.error_text(), "")
                diff, cmd = self.reproduce(self.picture, name.replace(" ", "-"))
                self.assertEqual(diff, 0, name + ": " + cmd)
        self.assertEqual(self.js("return studio.source.lens.lens_center_x"), 1011)

        # The issue's own example: a radius table of its own, off-centre on a
        # 1600x1200 picture, field 190, PTZ pan -33 tilt 18.
        self.open_picture(self.table_pic)
        self.upload("lut-file", self.table)
        wait_for("the table model", lambda: self.js("return studio.source.lens.projection_mode") == 2)
        self.set_lens_form(fov=190, cx=790, cy=610)
        wait_for("the lens applied", lambda: self.js("return studio.source.lens.lens_center_x") == 790)
        self.choose("kind", "sub-angle")
        self.type_into("pan", "-33")
        self.type_into("tilt", "18")
        self.settled()
        self.assertEqual(self.error_text(), "")
        self.shot("reproduce-table")
        diff, cmd = self.reproduce(self.table_pic, "own-table")
        self.assertIn("--lens lens-a.json", cmd)
        self.assertEqual(diff, 0, cmd)
        # The C calls carry the table itself.
        lut = self.js("return studio.source.lens.radius_lut")
        c = self.d.find_element(By.ID, "c-calls").get_attribute("textContent")
        self.assertIn("static const int32_t radius_lut[%d] = {" % len(lut), c)
        self.assertIn(" ".join(str(v) + "," for v in lut[1:4]), c)
        self.assertIn("init.radius_lut = radius_lut;", c)

    # -- the hand

    def where_now(self, fisheye_point):
        """Where a fisheye point is in the selected view now (view pixels)."""
        st, j = self.api(
            "/api/map",
            {
                "view": self.js("return studio.views[studio.sel]"),
                "direction": "to_view",
                "points": [fisheye_point],
            },
        )
        self.assertEqual(st, 200, j)
        return j["points"][0]

    def scene_point_at(self, p):
        st, j = self.api(
            "/api/map",
            {"view": self.js("return studio.views[studio.sel]"), "direction": "to_fisheye", "points": [p]},
        )
        self.assertEqual(st, 200, j)
        return j["points"][0]

    def patch_moved_to(self, before_png, p0, p1, half=7, search=14):
        """Where the picture's patch around p0 (in the PNG shown before) is
        now, searched near p1 in the frame shown: the picture itself, not
        its parameters."""
        data = "data:image/png;base64," + base64.b64encode(before_png).decode()
        return self.d.execute_async_script(
            """
            const [url, p0, p1, half, search, done] = arguments;
            const px = (img) => {
              const c = document.createElement('canvas');
              c.width = img.naturalWidth || img.width; c.height = img.naturalHeight || img.height;
              const g = c.getContext('2d');
              g.drawImage(img, 0, 0);
              return [g.getImageData(0, 0, c.width, c.height).data, c.width];
            };
            const was = new Image();
            was.onload = () => {
              const [a, w] = px(was), [b] = px(document.getElementById('shown'));
              const at = (d, x, y, k) => d[(y * w + x) * 4 + k];
              let best = [Infinity, 0, 0];
              for (let dy = -search; dy <= search; ++dy)
                for (let dx = -search; dx <= search; ++dx) {
                  let ssd = 0;
                  for (let y = -half; y <= half; ++y)
                    for (let x = -half; x <= half; ++x)
                      for (let k = 0; k < 3; ++k) {
                        const e = at(a, Math.round(p0[0]) + x, Math.round(p0[1]) + y, k) -
                                  at(b, Math.round(p1[0]) + dx + x, Math.round(p1[1]) + dy + y, k);
                        ssd += e * e;
                      }
                  if (ssd < best[0]) best = [ssd, Math.round(p1[0]) + dx, Math.round(p1[1]) + dy];
                }
              done([best[1], best[2]]);
            };
            was.src = url;""",
            data,
            p0,
            p1,
            half,
            search,
        )

    def shown_png(self):
        return base64.b64decode(
            self.js(
                """
            const i = document.getElementById('shown'), c = document.createElement('canvas');
            c.width = i.width; c.height = i.height;
            c.getContext('2d').drawImage(i, 0, 0);
            return c.toDataURL('image/png').split(',')[1];"""
            )
        )

    def test_a_drag_moves_the_picture_with_the_pointer_in_every_mounting_and_mode(self):
        start = {"wall": ("0", "0"), "ceiling": ("30", "-40"), "desktop": ("-60", "40")}
        rois = {"wall": ("-250", "120"), "ceiling": ("300", "-350"), "desktop": ("-320", "280")}
        for mount in self.each_mounting():
            for kind in ("sub-angle", "sub-roi"):
                with self.subTest(mount=mount, kind=kind):
                    self.choose("kind", kind)
                    if kind == "sub-angle":
                        self.type_into("pan", start[mount][0])
                        self.type_into("tilt", start[mount][1])
                    else:
                        self.type_into("roi-x", rois[mount][0])
                        self.type_into("roi-y", rois[mount][1])
                    self.settled()
                    self.assertEqual(self.error_text(), "")
                    before = self.shown_png()
                    p0, p1 = (560.0, 330.0), (700.0, 420.0)  # right and down, both axes at once
                    scene = self.scene_point_at(list(p0))
                    self.drag_on_view(*p0, *p1)
                    self.settled()
                    # The grabbed scene point is under the pointer's end ...
                    got = self.where_now(scene)
                    self.assertLess(abs(got[0] - p1[0]), 3, (mount, kind, got))
                    self.assertLess(abs(got[1] - p1[1]), 3, (mount, kind, got))
                    # ... and so is the picture's own patch that was there.
                    seen = self.patch_moved_to(before, p0, p1)
                    self.assertLess(abs(seen[0] - p1[0]) + abs(seen[1] - p1[1]), 6, (mount, kind, seen))
                    self.shot("drag-%s-%s" % (mount, kind))

    # -- normal and panorama views, zoomed and moved as shown

    def shown_display(self):
        """How the selected view is shown: zoom z, and the rendered view
        pixel (x, y) at the view's top-left corner."""
        return self.js("return studio.display[studio.sel]")

    def on_screen(self, fisheye_point):
        """Where a fisheye point is shown now (frame pixels of the page)."""
        q, d = self.where_now(fisheye_point), self.shown_display()
        return [(q[0] - d["x"]) * d["z"], (q[1] - d["y"]) * d["z"]]

    def scene_point_shown_at(self, p):
        d = self.shown_display()
        return self.scene_point_at([d["x"] + p[0] / d["z"], d["y"] + p[1] / d["z"]])

    def wheel_at(self, p, delta_y):
        self.js(
            """const [ov, x, y, dy] = arguments, r = ov.getBoundingClientRect(), s = r.width / studio.frame.w;
            ov.dispatchEvent(new WheelEvent('wheel', {deltaY: dy,
              clientX: r.left + x * s, clientY: r.top + y * s, bubbles: true, cancelable: true}));""",
            self.d.find_element(By.ID, "overlay"),
            *p,
            delta_y
        )

    def the_library_view(self):
        return self.js(
            "return [JSON.stringify(studio.views), document.getElementById('view').dataset.views,"
            " document.getElementById('command').textContent]"
        )

    def zoom_and_drag_as_shown(self, name):
        """Zooms the selected view in about a point and drags it right and
        down, measuring where the scene goes in the picture shown; then a
        double-click shows the rendered view whole again."""
        rendered = self.shown_png()
        library = self.the_library_view()
        # The wheel: the scene point under the pointer stays there.
        p = (500.0, 300.0)
        scene = self.scene_point_shown_at(p)
        self.wheel_at(p, -700)
        z = self.shown_display()["z"]
        self.assertAlmostEqual(z, 1.1**7, delta=0.01)
        got = self.on_screen(scene)
        self.assertLess(abs(got[0] - p[0]) + abs(got[1] - p[1]), 2, got)  # the event takes whole CSS pixels
        # A drag on both axes: the grabbed scene point, and the picture's
        # own patch there, end under the pointer.
        before = self.shown_png()
        p0, p1 = (560.0, 330.0), (700.0, 420.0)
        scene = self.scene_point_shown_at(p0)
        self.drag_on_view(*p0, *p1)
        got = self.on_screen(scene)
        self.assertLess(abs(got[0] - p1[0]), 3, (name, got))
        self.assertLess(abs(got[1] - p1[1]), 3, (name, got))
        # (a patch wider than the room's grid cells, zoomed or not: one
        # inside a plain cell would match anywhere, one of a few cells a
        # cell away)
        seen = self.patch_moved_to(before, p0, p1, half=64)
        self.assertLess(abs(seen[0] - p1[0]) + abs(seen[1] - p1[1]), 6, (name, seen))
        self.assertIn("shown ×%.2f" % z, self.d.find_element(By.ID, "readout").text)
        self.shot("shown-" + name)
        # Looking closer changed nothing the library renders or the page offers.
        self.assertEqual(self.the_library_view(), library)
        # No further than the picture's edge: far right and down, its
        # top-left corner stops at the view's.
        self.drag_on_view(*p1, 1270, 710)
        d = self.shown_display()
        self.assertEqual((d["x"], d["y"]), (0, 0), name)
        # A double-click shows the rendered view whole, to the pixel.
        ov = self.d.find_element(By.ID, "overlay")
        ActionChains(self.d).move_to_element(ov).double_click().perform()
        self.assertEqual(self.shown_display(), {"z": 1, "x": 0, "y": 0})
        self.assertEqual(self.shown_png(), rendered, name)

    def test_a_normal_or_panorama_view_is_zoomed_and_moved_as_shown_in_every_mounting(self):
        for mount in self.each_mounting():
            for kind in ("normal", "panorama"):
                with self.subTest(mount=mount, kind=kind):
                    self.choose("kind", kind)
                    self.settled()
                    self.assertEqual(self.error_text(), "")
                    self.zoom_and_drag_as_shown("%s-%s" % (mount, kind))
        # After a reload the view is shown as rendered, and the hand works
        # on it as before; the arrow keys move it too, and 0 shows it whole.
        self.wheel_at((640, 360), -700)
        self.d.refresh()
        self.settled()
        self.assertEqual(self.shown_display(), {"z": 1, "x": 0, "y": 0})
        self.assertEqual(self.js("return studio.views[0].mode"), "desktop-normal")
        self.zoom_and_drag_as_shown("after-reload")
        self.wheel_at((640, 360), -700)
        centre = self.scene_point_shown_at([640, 360])
        self.js("document.activeElement.blur()")
        ActionChains(self.d).send_keys(Keys.ARROW_RIGHT).perform()
        got = self.on_screen(centre)
        self.assertAlmostEqual(got[0], 640 - 64, delta=1.0)
        self.assertAlmostEqual(got[1], 360, delta=1.0)
        ActionChains(self.d).send_keys("0").perform()
        self.assertEqual(self.shown_display(), {"z": 1, "x": 0, "y": 0})
        # A box drawn on the zoomed view outlines on the fisheye what it
        # covers there: its first corner is the scene point under the
        # pointer where the box began.
        self.wheel_at((640, 360), -700)
        a, b = (400.0, 250.0), (800.0, 500.0)
        corner = self.scene_point_shown_at(a)
        self.choose("tool", "box")
        self.drag_on_view(*a, *b)
        wait_for("the box on the fisheye", lambda: self.js("return studio.shapes.fisheye"))
        fish = self.js("return studio.shapes.fisheye[0]")
        self.assertLess(abs(fish[0] - corner[0]) + abs(fish[1] - corner[1]), 4, (fish, corner))
        self.shot("shown-box")
        self.choose("tool", "pan")
        # Lens B beside A is shown through the same display: with the same
        # lens in both, the two pictures shown are the same.
        self.choose("compare", "b")
        self.settled()
        wait_for("lens B shown", lambda: self.d.find_element(By.ID, "shown-b").is_displayed())
        self.wheel_at((300, 200), -500)
        self.assertGreater(self.shown_display()["z"], 1.5)
        b = base64.b64decode(
            self.js("return document.getElementById('shown-b').toDataURL('image/png').split(',')[1]")
        )
        self.assertEqual(b, self.shown_png())
        self.shot("shown-beside-b")

    def test_wheel_zooms_about_the_pointer_and_keys_nudge(self):
        self.choose("kind", "sub-angle")
        self.type_into("pan", "-20")
        self.settled()
        p = [300.0, 200.0]
        scene = self.scene_point_at(p)
        ov = self.d.find_element(By.ID, "overlay")
        self.js(
            """const [ov, x, y] = arguments, r = ov.getBoundingClientRect(), s = r.width / studio.frame.w;
            ov.dispatchEvent(new WheelEvent('wheel', {deltaY: -400,
              clientX: r.left + x * s, clientY: r.top + y * s,
              bubbles: true, cancelable: true}));""",
            ov,
            *p
        )
        self.settled()
        zoom = self.js("return studio.views[0].zoom_num / studio.views[0].zoom_denom")
        self.assertGreater(zoom, 1.3)
        got = self.where_now(scene)
        self.assertLess(abs(got[0] - p[0]) + abs(got[1] - p[1]), 2, got)
        # Arrow keys: the picture moves a step (shift: a tenth of one), the
        # way the arrow points for the view's content to come in.
        for keys, step in (
            ([Keys.ARROW_RIGHT], -64),
            ([Keys.SHIFT, Keys.ARROW_RIGHT], -6.4),
            ([Keys.ARROW_UP], 64),
        ):
            centre = self.scene_point_at([640, 360])
            self.js("document.activeElement.blur()")
            a = ActionChains(self.d)
            if len(keys) == 2:
                a.key_down(keys[0]).send_keys(keys[1]).key_up(keys[0])
            else:
                a.send_keys(keys[0])
            a.perform()
            self.settled()
            got = self.where_now(centre)
            axis = 1 if keys[-1] == Keys.ARROW_UP else 0
            self.assertAlmostEqual(got[axis] - [640, 360][axis], step, delta=1.0)
            self.assertAlmostEqual(got[1 - axis], [640, 360][1 - axis], delta=1.0)
        # The readout over the view says where it looks.
        readout = self.d.find_element(By.ID, "readout").text
        self.assertIn("pan %.2f" % float(self.js("return studio.views[0].pan")), readout)
        self.assertIn("zoom %.2f" % zoom, readout)
        self.shot("zoomed")

    def test_presets_a_b_lens_fit_png_and_the_mounting_hint(self):
        self.choose("kind", "sub-angle")
        self.type_into("pan", "30")
        self.settled()
        # A named preset comes back, after a reload too.
        self.type_into("preset-name", "right wall")
        self.d.find_element(By.ID, "preset-save").click()
        self.type_into("pan", "-45")
        self.settled()
        self.d.refresh()
        self.settled()
        self.choose("preset", "right wall")
        self.settled()
        self.assertEqual(float(self.js("return studio.views[0].pan")), 30)

        # Lens B beside A, and their difference: nothing where they agree.
        self.choose("lens-slot", "b")
        self.set_lens_form(fov=200)
        wait_for("lens B", lambda: self.js("return studio.source.lens_b.max_fov") == 200)
        self.choose("compare", "diff")
        self.settled()
        wait_for("the difference", lambda: self.d.find_element(By.ID, "shown-b").is_displayed())
        brightness = (
            "const i = document.getElementById('shown-b'), c = document.createElement('canvas');"
            "c.width = i.width; c.height = i.height; const g = c.getContext('2d');"
            "g.drawImage(i, 0, 0); const d = g.getImageData(0, 0, c.width, c.height).data;"
            "let s = 0; for (let k = 0; k < d.length; k += 4) s += d[k] + d[k + 1] + d[k + 2]; return s;"
        )
        self.assertGreater(self.js(brightness), 0)
        self.shot("compare-diff")
        self.d.find_element(By.ID, "lens-copy").click()
        wait_for("B as A", lambda: self.js("return studio.source.lens_b.max_fov") == 185)
        self.settled()
        wait_for("no difference", lambda: self.js(brightness) == 0)
        self.choose("compare", "b")
        self.settled()
        self.shot("compare-b")

        # The lens-fit handles: the centre dragged on the picture moves the
        # lens centre there, the rim sets the radius.
        self.choose("lens-slot", "a")
        self.d.find_element(By.ID, "lens-fit").click()
        fe = self.d.find_element(By.ID, "fisheye")
        scale = self.js("return studio.fishScale()")

        def off(p):
            return (int(p[0] * scale - fe.size["width"] / 2), int(p[1] * scale - fe.size["height"] / 2))

        def drag_fish(a, b):
            ActionChains(self.d, duration=20).move_to_element_with_offset(
                fe, *off(a)
            ).click_and_hold().move_to_element_with_offset(
                fe, *off(((a[0] + b[0]) / 2, (a[1] + b[1]) / 2))
            ).move_to_element_with_offset(
                fe, *off(b)
            ).release().perform()

        drag_fish((1024, 1024), (1064, 1000))
        wait_for(
            "the centre moved", lambda: abs(self.js("return studio.source.lens.lens_center_x") - 1064) <= 2
        )
        self.assertLessEqual(abs(self.js("return studio.source.lens.lens_center_y") - 1000), 2)
        cx = self.js("return studio.source.lens.lens_center_x")
        drag_fish((cx - 1000, 1000), (cx - 900, 1000))
        wait_for("the radius", lambda: abs(self.js("return studio.source.lens.max_radius") - 900) <= 3)
        self.settled()
        self.shot("lens-fit")

        # The view as a PNG: the very pixels shown.
        saved = self.download("save-png", "room-view.png")
        self.assertEqual(self.differing(saved), 0)

        # A wall picture in a ceiling mode is said to be nonsense.
        self.assertFalse(self.d.find_element(By.ID, "mount-hint").is_displayed())
        self.choose("picture-mount", "wall")
        self.choose("mount", "ceiling")
        self.choose("kind", "normal")
        wait_for("the hint", lambda: "wall-mounted camera" in self.d.find_element(By.ID, "mount-hint").text)
        self.shot("mount-hint")

    def test_a_ptz_path_becomes_a_clip_with_progress(self):
        self.type_into("out-w", "640")
        self.type_into("out-h", "360")
        self.choose("kind", "sub-angle")
        self.settled()
        self.d.find_element(By.CSS_SELECTOR, "#clip summary").click()
        self.d.find_element(By.ID, "clip-from-view").click()
        for f in os.listdir(self.downloads):
            os.unlink(os.path.join(self.downloads, f))
        self.d.find_element(By.ID, "clip-make").click()
        wait_for("progress", lambda: self.d.find_element(By.ID, "clip-progress").is_displayed())
        wait_for(
            "the clip", lambda: "clip made: 48 frames" in self.d.find_element(By.ID, "clip-state").text, 120
        )
        clip = os.path.join(self.downloads, "clip.mp4")
        wait_for("the clip's file", lambda: os.path.exists(clip) and os.path.getsize(clip) > 1000)
        self.shot("clip")
        # A path the library cannot follow is refused before anything runs.
        self.type_into("clip-path", "0 0 0 1\n10 0 120 1\n")
        self.d.find_element(By.ID, "clip-make").click()
        self.wait_error("PTZ path: the keyframe at frame 10: [Wall Subregion by Angle] Tilt degree [120.0]")

    # -- tabs, sessions and bad input

    def test_two_tabs_keep_their_own_picture_lens_and_views(self):
        self.choose("kind", "sub-angle")
        self.type_into("pan", "20")
        self.settled()
        first = self.d.current_window_handle
        self.d.switch_to.new_window("tab")
        self.d.get(self.studio.url)
        self.settled()
        self.open_picture(self.ceiling)
        self.set_lens_form(fov=200)
        wait_for("its lens", lambda: self.js("return studio.source.lens.max_fov") == 200)
        self.settled()
        second = self.d.current_window_handle
        # The first tab draws from its own picture and lens.
        self.d.switch_to.window(first)
        self.type_into("pan", "-10")
        self.settled()
        self.assertIn("room.png", self.d.find_element(By.ID, "source-name").text)
        self.assertEqual(self.js("return studio.source.lens.max_fov"), 185)
        diff, cmd = self.reproduce(self.picture, "tab-one")
        self.assertEqual(diff, 0, cmd)
        self.assertIn("--fov 185", cmd)
        self.shot("tab-one")
        # The second keeps its own, a reload too.
        self.d.switch_to.window(second)
        self.d.refresh()
        self.settled()
        self.assertIn("ceiling-room.png", self.d.find_element(By.ID, "source-name").text)
        self.assertEqual(self.d.find_element(By.ID, "lens-fov").get_attribute("value"), "200")
        self.shot("tab-two")
        self.d.close()
        self.d.switch_to.window(first)

    def test_every_bad_input_is_refused_in_words_and_a_reload_finds_the_studio_as_it_was(self):
        self.choose("kind", "sub-angle")
        self.type_into("pan", "12")
        self.settled()
        lens_cases = [
            ("lens-fov", "NaN", '"max_fov" is not a number: "NaN"'),
            ("lens-fov", "inf", '"max_fov" is not a number: "inf"'),
            ("lens-fov", "1e999", '"max_fov" is not a number: "1e999"'),
            ("lens-fov", "360", '"max_fov" must be degrees above 0 and below 360, got 360'),
            ("lens-fov", "-5", '"max_fov" must be degrees above 0 and below 360, got -5'),
            ("lens-radius", "-1024", '"max_radius" must be a whole number from 0 to 100000, got -1024'),
            ("lens-radius", "0", '"max_radius" must be above 0 for the equidistant and stereographic models'),
            ("lens-radius", "5000", '"max_radius" 5000 does not fit the 2048x2048 picture'),
            ("lens-radius", "12.5", '"max_radius" must be a whole number from 0 to 100000, got 12.5'),
            ("lens-cx", "4000", "the lens centre (4000, 1024) is not on the 2048x2048 picture"),
        ]
        for field, value, words in lens_cases:
            with self.subTest(field=field, value=value):
                self.type_into(field, value)
                self.d.find_element(By.ID, "lens-apply").click()
                self.wait_error("lens: " + words)
                # The form shows the lens in use again, and so does a reload.
                wait_for(
                    "the form back",
                    lambda: self.d.find_element(By.ID, "lens-fov").get_attribute("value") == "185",
                )
                self.d.refresh()
                self.settled()
                self.assertEqual(self.error_text(), "")
                self.assertEqual(
                    self.js(
                        "return [studio.source.lens.max_fov, studio.source.lens.max_radius,"
                        " studio.source.lens.lens_center_x]"
                    ),
                    [185, 1000, 1024],
                )
                self.choose("kind", "sub-angle")
                self.type_into("pan", "12")
                self.settled()
        self.shot("bad-lens-then-reload")
        # Requests the page could not make, each answered with a message.
        st, j = self.api(
            "/api/lens",
            "projection_mode=0&" + "x" * 9000,
            {"Content-Type": "application/x-www-form-urlencoded"},
        )
        self.assertEqual(
            (st, j["error"]),
            (415, '/api/lens takes application/json, not "application/x-www-form-urlencoded"'),
        )
        st, j = self.api("/api/render", '{"views": [' + "1," * 600000 + "1]}")
        self.assertEqual(st, 413)
        self.assertIn("at most 1048576 for JSON", j["error"])
        st, j = self.api("/api/render", "[" * 5000 + "]" * 5000)
        self.assertEqual((st, j["error"]), (400, "the request nests arrays or objects deeper than 32"))
        st, j = self.api("/api/nothing-here")
        self.assertEqual((st, j["error"]), (404, "no such page or request: /api/nothing-here"))
        self.d.refresh()
        self.settled()
        self.assertEqual(self.error_text(), "")
        # A box the mode does not read is not judged: an empty pan leaves a
        # normal view as it is; the by-angle view, which reads it, names it.
        self.choose("kind", "normal")
        self.type_into("pan", "")
        self.settled()
        self.assertEqual(self.error_text(), "")
        self.choose("kind", "sub-angle")
        self.js("document.getElementById('kind').dispatchEvent(new Event('change'))")
        self.wait_error('"pan" is not a number: ""')

    def test_an_upload_over_the_limit_and_an_expired_session_are_said_so(self):
        self.studio.stop()
        self.start_studio("--max-upload", "1", "--sessions", "2")
        big = os.path.join(self.work, "big.png")
        with open(big, "wb") as f:
            f.write(png_header_only(640, 480) + os.urandom(1 << 21))
        self.upload("source-file", big)
        self.wait_error("the request is too large: a picture or video of at most 1 MB")
        self.shot("upload-too-large")
        self.d.refresh()
        self.settled()
        self.assertEqual(self.error_text(), "")
        # Two more tabs' sessions: this one, the oldest, is dropped ...
        for _ in range(2):
            req = urllib.request.Request(
                self.studio.url + "api/session",
                data=b"{}",
                method="POST",
                headers={"Content-Type": "application/json"},
            )
            urllib.request.urlopen(req, timeout=10).close()
        self.type_into("pan", "5")
        wait_for(
            "the notice",
            lambda: "this tab's session has expired: the studio keeps 2 sessions, each until unused "
            "for 60 minutes" in self.d.find_element(By.ID, "notice").text,
        )
        # ... and the page starts again from the studio's picture.
        wait_for("a new session", lambda: self.js("return studio.source && studio.source.name") == "room.png")
        self.choose("kind", "sub-angle")
        self.settled()
        self.assertEqual(self.error_text(), "")
        self.shot("session-expired")


if __name__ == "__main__":
    testmain.main([sys.argv[0], "-v"] + sys.argv[1:])
