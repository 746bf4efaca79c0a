#!/usr/bin/env python3
"""End-to-end time of one view change in the studio, as the page sees it
while the user drags: the request out, the library's grids, the engine
model's render, the JPEG, the answer back. The studio runs pinned to one
core; each request turns the PTZ view a little, so nothing is cached.

    bench/studio/view_change.py [--build build] [--core 3] [--requests 300]

Prints the median, 90th and 99th percentile and the share of changes within
33 ms (30 frames per second while dragging).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
import http.client

ap = argparse.ArgumentParser()
ap.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "../../build"))
ap.add_argument("--core", type=int, default=3)
ap.add_argument("--requests", type=int, default=300)
ap.add_argument("--size", default="1280x720")
args = ap.parse_args()
tools = os.path.join(args.build, "tools")
W, H = (int(v) for v in args.size.split("x"))

work = tempfile.mkdtemp(prefix="studio-bench-")
picture = os.path.join(work, "room.png")
subprocess.run(
    [os.path.join(tools, "dewarp-scene"), "--mount", "wall", "--samples", "1", picture], check=True
)
studio = subprocess.Popen(
    ["taskset", "-c", str(args.core), os.path.join(tools, "dewarp-studio"), "--port", "0", picture],
    stdout=subprocess.PIPE,
    text=True,
)
try:
    url = studio.stdout.readline().split(" ", 1)[1].strip()
    host, port = url[len("http://") :].rstrip("/").rsplit(":", 1)
    conn = http.client.HTTPConnection(host, int(port), timeout=30)
    cases = (
        ("wall-sub-angle", lambda i: {"pan": -40 + (i % 160) * 0.5, "tilt": 10 - (i % 40) * 0.25}),
        ("wall-normal", lambda i: {"zoom_num": 100 + i % 50, "zoom_denom": 100}),
        ("wall-panorama", lambda i: {"range": 100 + i % 80}),
    )
    print(
        "studio pinned to core %d; %dx%d JPEG frames; %d view changes per mode"
        % (args.core, W, H, args.requests)
    )
    for mode, vary in cases:
        times = []
        for i in range(args.requests + 10):
            view = {"mode": mode, "width": W, "height": H}
            view.update(vary(i))
            body = json.dumps({"views": [view], "format": "jpeg"})
            t0 = time.perf_counter()
            conn.request("POST", "/api/render", body)
            r = conn.getresponse()
            data = r.read()
            t1 = time.perf_counter()
            if r.status != 200:
                sys.exit("render failed: %d %s" % (r.status, data[:200]))
            if i >= 10:  # the first few warm caches and the connection
                times.append((t1 - t0) * 1000)
        times.sort()

        def q(p):
            return times[min(len(times) - 1, int(p * len(times)))]

        within = sum(1 for t in times if t <= 33.0) / len(times)
        print(
            "  %-16s median %6.2f ms  p90 %6.2f ms  p99 %6.2f ms  within 33 ms: %5.1f %%"
            % (mode, statistics.median(times), q(0.9), q(0.99), 100 * within)
        )
finally:
    studio.terminate()
    studio.wait()
    import shutil

    shutil.rmtree(work, True)
