"""The dewarp studio as a person uses it, in headless chromium: the demo
picture loads, a drag turns the view and what the page shows is the engine
model's render of the same parameters (the page's own dewarp-view command
line, run here); a box drawn on the view maps onto the fisheye and back; the
layouts; a generated clip plays; and every kind of bad input gets the
message it deserves while the studio keeps serving.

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
ARTIFACTS = os.environ.get("STUDIO_ARTIFACTS") or tempfile.mkdtemp(prefix="studio-artifacts-")

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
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


def browser(profile):
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--no-first-run",
              "--disable-dev-shm-usage", "--window-size=1700,1000", "--force-device-scale-factor=1",
              "--user-data-dir=" + profile):
        opts.add_argument(a)
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def png_header_only(width, height):
    """A PNG whose header claims width x height and that holds no pixels:
    a huge picture costs nothing to send, and must be refused unread."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(b"\0" * 64)) +
            chunk(b"IEND", b""))


class Studio:
    """dewarp-studio on a free loopback port, stopped with the test."""

    def __init__(self, *args):
        # Its standard error goes to a file: read at the end, so that a
        # memory error of a sanitizer build fails the test that caused it.
        self.log = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen([os.path.join(BIN, "dewarp-studio"), "--port", "0", *args],
                                     stdout=subprocess.PIPE, stderr=self.log, text=True)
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


class StudioTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if webdriver is None or not shutil.which("chromium") or not shutil.which("chromedriver"):
            raise unittest.SkipTest("selenium, chromium or chromedriver missing")
        cls.work = tempfile.mkdtemp(prefix="studio-test-")
        cls.addClassCleanup(shutil.rmtree, cls.work, True)
        cls.picture = os.path.join(cls.work, "room.png")
        subprocess.run([os.path.join(BIN, "dewarp-scene"), "--mount", "wall", "--samples", "1", cls.picture],
                       check=True)
        cls.clip = os.path.join(cls.work, "clip.mp4")
        subprocess.run([os.path.join(BIN, "dewarp-scene"), "--mount", "ceiling", "--size", "512x512",
                        "--samples", "1", "--video", cls.clip, "--frames", "12", "--turn", "2"], check=True)
        os.makedirs(ARTIFACTS, exist_ok=True)
        # One browser for every test: starting chromium costs seconds, and a
        # page loaded from a fresh studio (a new port, so a new origin)
        # starts from nothing the last test left.
        profile = tempfile.mkdtemp(prefix="studio-profile-")
        cls.addClassCleanup(shutil.rmtree, profile, True)
        cls.d = browser(profile)
        cls.addClassCleanup(cls.d.quit)

    def setUp(self):
        # A studio of its own per test: what one test uploads or sets (a
        # clip, a lens) stays on the server and must not reach the next.
        self.studio = Studio(self.picture)
        self.addCleanup(self.check_studio_exit)
        self.d.get(self.studio.url)
        self.settled()

    # -- helpers

    def check_studio_exit(self):
        self.studio.stop()
        log = self.studio.errors()
        self.studio.log.close()
        self.assertNotIn("Sanitizer", log, log)
        self.assertNotIn("runtime error", log, log)
        self.assertEqual(self.studio.proc.returncode, 0, "the studio did not stop cleanly:\n" + log)

    def shot(self, name):
        self.d.save_screenshot(os.path.join(ARTIFACTS, name + ".png"))

    def js(self, script, *args):
        return self.d.execute_script(script, *args)

    def settled(self):
        """The frame shown is the PNG of the current parameters, and the
        view's information has come."""
        wait_for("the settled view", lambda: self.js(
            "const i = document.getElementById('view');"
            "return i.dataset.state === 'final' && i.dataset.views === JSON.stringify(studio.views) && !studio.busy;"))

    def session(self):
        return self.js("return sessionStorage.getItem('studio-session')")

    def error_text(self):
        e = self.d.find_element(By.ID, "error")
        return "" if e.get_attribute("hidden") else e.text

    def wait_error(self, words):
        return wait_for("the message '%s'" % words, lambda: words in self.error_text() and self.error_text(), 30)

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

    def shown_pixels_psnr(self, reference_png):
        """PSNR between the view the page shows and a PNG, both decoded by
        the browser into the same canvas."""
        data = "data:image/png;base64," + base64.b64encode(read_bytes(reference_png)).decode()
        return self.d.execute_async_script("""
            const [url, done] = arguments;
            const shown = document.getElementById('view');
            const ref = new Image();
            ref.onload = () => {
              if (ref.width !== shown.naturalWidth || ref.height !== shown.naturalHeight) {
                done('size ' + ref.width + 'x' + ref.height + ' vs ' + shown.naturalWidth + 'x' + shown.naturalHeight);
                return;
              }
              const px = (img) => {
                const c = document.createElement('canvas');
                c.width = img.naturalWidth; c.height = img.naturalHeight;
                const g = c.getContext('2d');
                g.drawImage(img, 0, 0);
                return g.getImageData(0, 0, c.width, c.height).data;
              };
              const a = px(shown), b = px(ref);
              let se = 0, n = 0;
              for (let i = 0; i < a.length; i += 4)
                for (let k = 0; k < 3; ++k) { const d = a[i + k] - b[i + k]; se += d * d; ++n; }
              done(se === 0 ? 99 : 10 * Math.log10(255 * 255 / (se / n)));
            };
            ref.onerror = () => done('reference did not decode');
            ref.src = url;""", data)

    def render_like_the_page(self, name):
        """Runs the command line the page offers for the selected view."""
        cmd = self.d.find_element(By.ID, "command").get_attribute("textContent")
        self.assertTrue(cmd.startswith("dewarp-view "), cmd)
        out = os.path.join(self.work, name + ".png")
        args = shlex.split(cmd)
        args = [os.path.join(BIN, "dewarp-view")] + args[1:-2] + [self.picture, out]
        subprocess.run(args, check=True)
        return out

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
        psnr = self.shown_pixels_psnr(self.render_like_the_page("drag"))
        self.assertIsInstance(psnr, (int, float), psnr)
        self.assertGreaterEqual(psnr, 40.0)

        # The wheel zooms in, and the result still matches.
        ov = self.d.find_element(By.ID, "overlay")
        ActionChains(self.d).scroll_to_element(ov).perform()
        self.js("arguments[0].dispatchEvent(new WheelEvent('wheel', {deltaY: -300, clientX: arguments[0].getBoundingClientRect().left + 100, clientY: arguments[0].getBoundingClientRect().top + 100, bubbles: true, cancelable: true}))", ov)
        self.settled()
        self.assertGreater(self.js("return studio.views[0].zoom_num / studio.views[0].zoom_denom"), 1.2)
        self.assertGreaterEqual(self.shown_pixels_psnr(self.render_like_the_page("zoom")), 40.0)

    def test_click_on_the_fisheye_centres_the_view_there(self):
        fe = self.d.find_element(By.ID, "fisheye")
        scale = self.js("return studio.fishScale()")
        # A point of the room left of and above the lens centre.
        target = (1024 - 400, 1024 - 150)
        ActionChains(self.d).move_to_element_with_offset(
            fe, int(target[0] * scale - fe.size["width"] / 2), int(target[1] * scale - fe.size["height"] / 2)).click().perform()
        self.settled()
        v = self.js("return studio.views[0]")
        self.assertEqual(v["mode"], "wall-sub-roi")
        self.assertAlmostEqual(v["roi_x"], -400, delta=3)
        self.assertAlmostEqual(v["roi_y"], -150, delta=3)
        # The view's centre maps back onto the clicked point.
        c = self.js("""return fetch('/api/map', {method: 'POST', headers: {'Content-Type': 'application/json',
            'X-Studio-Session': sessionStorage.getItem('studio-session')}, body: JSON.stringify({view: studio.views[0],
            direction: 'to_fisheye', points: [[studio.views[0].width / 2, studio.views[0].height / 2]]})})
            .then(r => r.json())""")
        self.assertAlmostEqual(c["points"][0][0], target[0], delta=3)
        self.assertAlmostEqual(c["points"][0][1], target[1], delta=3)

    def test_a_box_on_the_view_maps_onto_the_fisheye_and_back(self):
        self.choose("kind", "sub-angle")
        self.type_into("pan", "25")
        self.settled()
        self.js("document.getElementById('show-grid').click()")
        self.choose("tool", "box")
        self.drag_on_view(300, 200, 900, 520)
        wait_for("the box on the fisheye", lambda: self.js("return studio.shapes.fisheye && studio.shapes.fisheye.length"))
        fish = self.js("return studio.shapes.fisheye")
        self.assertTrue(all(p is not None for p in fish))
        # The view pans right: the outline lies mostly right of the centre.
        xs = [p[0] for p in fish]
        self.assertGreater(sum(xs) / len(xs), 1024 + 100)
        self.d.find_element(By.ID, "map-back").click()
        wait_for("the box back on the view", lambda: self.js("return studio.shapes.back && studio.shapes.back.length"))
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
        # Picking the second PTZ view selects it: its command and C calls.
        v = self.js("return studio.views[2]")
        self.drag_on_view(v["x"] + v["width"] / 2, v["y"] + v["height"] / 2, v["x"] + v["width"] / 2 + 1, v["y"] + v["height"] / 2)
        wait_for("the third view selected", lambda: self.js("return studio.sel") == 2)
        self.settled()
        c = self.d.find_element(By.ID, "c-calls").get_attribute("textContent")
        self.assertIn("fisheye_wall_subregion_angle(&region, &angle, vectors, &roi_out)", c)
        self.assertIn("warp_region_t region = {%d, %d, %d, %d" % (v["width"], v["height"], v["x"], v["y"]), c)
        self.assertGreaterEqual(self.shown_pixels_psnr_of_view(2), 40.0)
        # A double panorama shows two sides of a room seen from above or below.
        self.choose("layout", "double-pano")
        self.wait_error("needs a ceiling or desktop mounting")
        self.choose("mount", "ceiling")
        self.choose("layout", "double-pano")
        self.settled()
        self.assertEqual([v["orientation"] for v in self.js("return studio.views")], [1, 3])
        self.shot("layout-double-pano")

    def shown_pixels_psnr_of_view(self, i):
        """One view of a layout: its command renders it alone, so compare it
        with its own rectangle of the frame."""
        out = self.render_like_the_page("layout-view")
        v = self.js("return studio.views[%d]" % i)
        data = "data:image/png;base64," + base64.b64encode(read_bytes(out)).decode()
        return self.d.execute_async_script("""
            const [url, v, done] = arguments;
            const shown = document.getElementById('view');
            const ref = new Image();
            ref.onload = () => {
              const grab = (img, x, y) => {
                const c = document.createElement('canvas');
                c.width = v.width; c.height = v.height;
                const g = c.getContext('2d');
                g.drawImage(img, -x, -y);
                return g.getImageData(0, 0, v.width, v.height).data;
              };
              const a = grab(shown, v.x, v.y), b = grab(ref, 0, 0);
              let se = 0, n = 0;
              for (let i = 0; i < a.length; i += 4)
                for (let k = 0; k < 3; ++k) { const d = a[i + k] - b[i + k]; se += d * d; ++n; }
              done(se === 0 ? 99 : 10 * Math.log10(255 * 255 / (se / n)));
            };
            ref.src = url;""", data, v)

    def upload(self, elem_id, path):
        self.d.find_element(By.ID, elem_id).send_keys(path)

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
                ("zoom", "0.5", "[Wall Subregion by Angle] Zoom 50/100 should be no less than 1. Only support zoom in.")):
            self.type_into(field, value)
            self.wait_error(words)
            self.type_into(field, "1" if field == "zoom" else "0")
            self.settled()
            self.assertEqual(self.error_text(), "")
        self.type_into("lens-radius", "0")
        self.d.find_element(By.ID, "lens-apply").click()
        self.wait_error('lens: "max_radius" must be above 0 for the equidistant and stereographic models, got 0')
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
        subprocess.run([os.path.join(BIN, "dewarp-scene"), "--projection", "lut", "--write-lut", lut, "--size",
                        "64x64", "--radius", "1024", os.path.join(self.work, "unused.png")], check=True)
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
        self.wait_error('bad-lut.txt: "radius_lut" must grow with every degree: degree 3 has 20, degree 2 has')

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


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[1:])
